#include "ActionServices.h"

#include "AdviceList.h"
#include "MilliSecondSleep.h"
#include "PlatformQueries.h"

namespace {

ActionServices defaults;
ActionServices* installed = nullptr;
Stringy bootTime;  // the default's own store

}  // namespace

ActionServices& ActionServices::The() { return installed ? *installed : defaults; }
void ActionServices::Install(ActionServices* services) { installed = services; }

void ActionServices::MakeLogEntry(const Site*, const char*) {}
void ActionServices::DebugLog(const char*) {}
std::uint32_t ActionServices::MessageIdAt(unsigned long index) {
  if (!AdviceList::Exists() || index >= AdviceList::TheAdviceList().Count()) return 0;
  return AdviceList::TheAdviceList()[index].GetMessageId();
}
void ActionServices::MarkWaitingForRestart(unsigned long) {}
void ActionServices::EnterEvaluationContext(Site*, unsigned long) {}
void ActionServices::LeaveEvaluationContext() {}
bool ActionServices::GetSettingValueBoolean(const char*, bool defaultValue) { return defaultValue; }
void ActionServices::Sleep(unsigned long milliseconds) { MilliSecondSleep(milliseconds); }
bool ActionServices::GetStopRequest() { return false; }
void ActionServices::SaveChangedSites() {}
Stringy ActionServices::GetBootTime() { return bootTime; }
void ActionServices::SetBootTime(const char* text) { bootTime = text; }
long ActionServices::BootSecondsSince1970() { return ::BootSecondsSince1970(); }
bool ActionServices::SyncToServerTime() { return true; }
