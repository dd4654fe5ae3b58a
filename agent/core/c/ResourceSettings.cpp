/*
 * Loads the numeric resource settings into one table and hands the work and sleep amounts on to
 * ClientCpuBudget. RefreshRealtimeControls() fills the table, and the plain getters return what
 * the last refresh left there. The action getters scale an amount picked by the current priority
 * level. The quiet settings bypass the table and are read from the store on every call.
 */
#include "ClientCpuBudget.h"
#include "OptionsManager.h"
#include "SettingsStore.h"

namespace {

struct ResourceSetting {
  const char* m_name;
  std::uint32_t m_minimum;
  std::uint32_t m_maximum;
  std::uint32_t m_default;
  // Starts out equal to m_default in every row, so the getters have a usable number before the
  // first refresh.
  std::uint32_t m_value;
};

// In the order they are read.
enum Resource {
  kWorkIdle,
  kSleepIdle,
  kWorkLowest,
  kSleepLowest,
  kWorkNormal,
  kSlowTrickleSleep,
  kSleepNormal,
  kInterruptSeconds,
  kActionPercent,
  kFlushWorkingSetSeconds,
  kResourceCount,
};

// Indexed by Resource, so the rows must stand in the order of the enumerators; a new setting needs
// an entry in both lists at the same position.
ResourceSetting s_resources[kResourceCount] = {
    {"_KLDClient_Resource_WorkIdle", 1, 500, 10, 10},
    {"_KLDClient_Resource_SleepIdle", 1, 3600000, 480, 480},
    {"_KLDClient_Resource_WorkLowest", 1, 500, 20, 20},
    {"_KLDClient_Resource_SleepLowest", 1, 3600000, 30, 30},
    {"_KLDClient_Resource_WorkNormal", 1, 500, 20, 20},
    {"_KLDClient_Resource_SlowTrickleSleep", 1, 1000, 32, 32},
    {"_KLDClient_Resource_SleepNormal", 1, 3600000, 1, 1},
    {"_KLDClient_Resource_InterruptSeconds", 1, 600, 60, 60},
    {"_KLDClient_Resource_ActionPercent", 1, 99, 20, 20},
    {"_KLDClient_Resource_FlushWorkingSetSeconds", 0, 86400, 600, 600},
};

bool s_sideLineRead = false;
bool s_sideLineOptimization = true;

std::uint32_t Value(Resource resource) { return s_resources[resource].m_value; }

// The amount's share for action work, by the current priority level.
std::uint32_t ActionShare(int level, Resource lowest, Resource normal, Resource idle) {
  // Level 0 takes the lowest amount, level 2 the normal one and any other level the idle one. The
  // division rounds down: with the defaults, level 1 work is 10 * 20 / 100 = 2 and level 1 sleep
  // is 480 * 20 / 100 = 96.
  const Resource amount = level == 0 ? lowest : level == 2 ? normal : idle;
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(Value(amount)) * Value(kActionPercent) / 100);
}

}  // namespace

namespace {
// A work value as the budget stores it.
std::uint32_t WorkValue(std::uint32_t milliseconds) { return milliseconds == 0 ? 1 : milliseconds; }
}  // namespace

void OptionsManager::RefreshRealtimeControls() {
  // Comes before the loop so that the values read there can reflect a changed configuration file.
  ReparseConfigFile();
  for (ResourceSetting& setting : s_resources) {
    GetSettingValueNumeric(setting.m_name, setting.m_value, setting.m_minimum, setting.m_maximum, setting.m_default);
  }
  // Every setter restarts the budget's work timer, so only changed values
  // go in: the loop refreshes every pass, and an unchanged refresh must not
  // keep the budget from ever sleeping.
  ClientCpuBudget& budget = ClientCpuBudget::The();
  // Work values are compared in the form the budget stores, where 0 becomes 1. Comparing a raw 0
  // with the stored 1 would differ on every refresh and restart the timer each time.
  if (budget.LowPriorityWork() != WorkValue(Value(kWorkIdle))) budget.SetLowPriorityWork(Value(kWorkIdle));
  if (budget.LowPrioritySleep() != Value(kSleepIdle)) budget.SetLowPrioritySleep(Value(kSleepIdle));
  if (budget.HighPriorityWork() != WorkValue(Value(kWorkNormal))) budget.SetHighPriorityWork(Value(kWorkNormal));
  if (budget.HighPrioritySleep() != Value(kSleepNormal)) budget.SetHighPrioritySleep(Value(kSleepNormal));
}

std::uint32_t OptionsManager::GetWorkIdle() const { return Value(kWorkIdle); }
std::uint32_t OptionsManager::GetWorkLowest() const { return Value(kWorkLowest); }
std::uint32_t OptionsManager::GetWorkNormal() const { return Value(kWorkNormal); }
std::uint32_t OptionsManager::GetSlowTrickleSleep() const { return Value(kSlowTrickleSleep); }
std::uint32_t OptionsManager::GetSleepIdle() const { return Value(kSleepIdle); }
std::uint32_t OptionsManager::GetSleepLowest() const { return Value(kSleepLowest); }
std::uint32_t OptionsManager::GetSleepNormal() const { return Value(kSleepNormal); }
std::uint32_t OptionsManager::GetInterruptSeconds() const { return Value(kInterruptSeconds); }

std::uint32_t OptionsManager::GetActionWork() const {
  const std::uint32_t work = ActionShare(GetPriority(), kWorkLowest, kWorkNormal, kWorkIdle);
  // A small amount can round down to 0, as 4 * 20 / 100 does; the work share is then raised to 1.
  return work == 0 ? 1 : work;
}

std::uint32_t OptionsManager::GetActionSleep() const {
  // Unlike the work share, this can be 0: the defaults at level 2 give 1 * 20 / 100 = 0.
  return ActionShare(GetPriority(), kSleepLowest, kSleepNormal, kSleepIdle);
}

bool OptionsManager::GetQuietEnable() const {
  bool enabled = false;
  GetSettingValueBoolean("_KLDClient_Resource_QuietEnable", enabled, false);
  return enabled;
}

Stringy OptionsManager::GetQuietStartTime() const {
  // Room for five characters and the terminator; a failed read gives an empty text.
  unsigned char text[6];
  bool exists = false;
  if (!GetSettingValueString("_KLDClient_Resource_QuietStartTime", text, sizeof text, exists)) return Stringy();
  return Stringy(reinterpret_cast<const char*>(text));
}

std::uint32_t OptionsManager::GetQuietSeconds() const {
  std::uint32_t seconds = 0;
  GetSettingValueNumeric("_KLDClient_Resource_QuietSeconds", seconds, 0, 4294967295u, 0);
  return seconds;
}

bool OptionsManager::GetEnableSideLineOptimization() const {
  if (!s_sideLineRead) {
    // Set before the read, so the store is asked only once and a later change of the setting is
    // not picked up while the process runs.
    s_sideLineRead = true;
    GetSettingValueBoolean("_KLDClient_Resource_EnableSideLineOptimization", s_sideLineOptimization, true);
  }
  return s_sideLineOptimization;
}
