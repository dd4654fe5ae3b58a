/*
 * Holds the process-wide options object, whose simple state lives in file-level variables rather
 * than in the object. The first call to The() runs the constructor, which sets level 1 and then
 * loads the resource settings through RefreshRealtimeControls().
 */
#include "OptionsManager.h"

#include <sys/resource.h>

#include "EMsg.h"

namespace {

int s_priorityLevel = 1;
bool s_priorityFirstCall = true;
bool s_highPriorityActive = false;
std::uint32_t s_savedProcessStackLimit = 0;

// A lower nice value gives a higher level: 12 gives 0, 5 gives 1, and 0 or a negative value gives
// 2.
int LevelOfNiceValue(int nice) {
  if (nice >= 10) return 0;
  if (nice >= 5) return 1;
  return 2;
}

}  // namespace

OptionsManager& OptionsManager::The() {
  static OptionsManager options;
  return options;
}

OptionsManager::OptionsManager() {
  SetPriority(1);
  RefreshRealtimeControls();
}

OptionsManager::~OptionsManager() { EMsg::DebugMessage("OptionsManager destructor"); }

void OptionsManager::SetPriority(int level) {
  if (s_priorityFirstCall) {
    s_priorityFirstCall = false;
    s_priorityLevel = LevelOfNiceValue(::getpriority(PRIO_PROCESS, 0));
  }
  s_priorityLevel = level;
}

int OptionsManager::GetPriority() const { return s_priorityLevel; }

void OptionsManager::SetHighPriorityActive(bool active) { s_highPriorityActive = active; }
bool OptionsManager::GetHighPriorityActive() const { return s_highPriorityActive; }

void OptionsManager::SetSavedProcessStackLimit(std::uint32_t limit) { s_savedProcessStackLimit = limit; }
std::uint32_t OptionsManager::GetSavedProcessStackLimit() const { return s_savedProcessStackLimit; }
