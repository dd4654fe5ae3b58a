/*
 * Gives the action code one access point to the rest of the program, with default behaviour for
 * when nothing has been installed. The() hands out the installed object if there is one and the
 * built-in default otherwise. Some defaults forward to managers such as SettingsManager,
 * OptionsManager and ControlManager, while others do nothing or return a fixed value. Evaluation
 * contexts are kept on a stack here, so entering and leaving them must be paired.
 */
#include "ActionServices.h"

#include <memory>
#include <stdexcept>
#include <vector>

#include "ActionStateBlock.h"
#include "AdviceList.h"
#include "Archive.h"
#include "ArchiveManager.h"
#include "ControlManager.h"
#include "EMsg.h"
#include "MessageFile.h"
#include "ModuleFile.h"
#include "NotationFile.h"
#include "OptionsManager.h"
#include "SettingsManager.h"
#include "MilliSecondSleep.h"
#include "PlatformQueries.h"
#include "RelevantMessage.h"
#include "Site.h"

namespace {

ActionServices defaults;
ActionServices* installed = nullptr;
Stringy bootTime;  // the default's own store
// The evaluation contexts of the substitutions under way, innermost last.
std::vector<std::unique_ptr<NewEvaluationContext>> contexts;

}  // namespace

// The pointer is read on each call, so a new Install takes effect from the next call; a reference
// obtained earlier still names the old object.
ActionServices& ActionServices::The() { return installed ? *installed : defaults; }
// Stores the pointer without taking ownership: the caller keeps the object alive while it is
// installed. Passing null brings the defaults back.
void ActionServices::Install(ActionServices* services) { installed = services; }

void ActionServices::MakeLogEntry(const Site*, const char*) {}
void ActionServices::DebugLog(const char*) {}
// Gives 0 when there is no advice list or the index is past its end. ActionShellCommand::LogLine
// prints this number, so a log line can still be written without an entry.
std::uint32_t ActionServices::MessageIdAt(unsigned long index) {
  if (!AdviceList::Exists() || index >= AdviceList::TheAdviceList().Count()) return 0;
  return AdviceList::TheAdviceList()[index].GetMessageId();
}
// Unlike MessageIdAt, a missing entry throws here, because the caller would otherwise believe the
// restart mark had been recorded.
void ActionServices::MarkWaitingForRestart(unsigned long index) {
  if (!AdviceList::Exists() || index >= AdviceList::TheAdviceList().Count()) {
    throw std::runtime_error("no advice list entry for the action");
  }
  NotationReference notation(AdviceList::TheAdviceList()[index]);
  // The bit is tested first, so a second call for the same action leaves the entry alone and does
  // not go through Set().
  if (notation->StateBlock()[0] & ActionStateBlock::kWaitsForRestart) return;
  notation.Set().StateBlock()[0] |= ActionStateBlock::kWaitsForRestart;
}
// A null site is accepted and gives a context without a site map. The stack owns the context until
// the matching LeaveEvaluationContext, a pairing that ActionShellCommand::Substitution keeps
// through its constructor and destructor.
void ActionServices::EnterEvaluationContext(Site* site, unsigned long index) {
  contexts.push_back(std::make_unique<NewEvaluationContext>(site ? site->GetSiteMap() : nullptr, index, false));
}
// Destroys the innermost context. A call with nothing entered has no effect, since pop_back on an
// empty vector is undefined.
void ActionServices::LeaveEvaluationContext() {
  if (!contexts.empty()) contexts.pop_back();
}
// The key is not looked up: the caller gets its own default back.
bool ActionServices::GetSettingValueBoolean(const char*, bool defaultValue) { return defaultValue; }
void ActionServices::Sleep(unsigned long milliseconds) { MilliSecondSleep(milliseconds); }
bool ActionServices::GetStopRequest() { return false; }
void ActionServices::SaveChangedSites() {}
// The text lives in memory only, so it holds what SetBootTime last stored in this process.
Stringy ActionServices::GetBootTime() { return bootTime; }
void ActionServices::SetBootTime(const char* text) { bootTime = text; }
// The leading :: selects the free function; without it the name would find this member and call
// itself without end.
long ActionServices::BootSecondsSince1970() { return ::BootSecondsSince1970(); }
// Reports success without doing any work, so under the defaults the set clock command succeeds.
bool ActionServices::SyncToServerTime() { return true; }

bool ActionServices::SetSetting(const char* key, const char* value, const char* effectiveDate) {
  return SettingsManager::The().SetSetting(key, value, effectiveDate);
}
bool ActionServices::DeleteSetting(const char* key, const char* effectiveDate) {
  return SettingsManager::The().DeleteSetting(key, effectiveDate);
}
void ActionServices::ResetSettingsEffectiveDates(const char* prefix) {
  SettingsManager::The().ResetSettingsEffectiveDates(prefix);
}
void ActionServices::ResetSettings(const char* prefix) { SettingsManager::The().ResetSettings(prefix); }
bool ActionServices::ActionLockIsConsoleControlled() {
  return OptionsManager::The().GetActionLockController() == ActionLockConsole;
}
void ActionServices::ForceRelaySelect() { ControlManager::The().ForceRelaySelect(); }
std::uint32_t ActionServices::ComputerId() { return OptionsManager::The().ComputerId(); }
// Two managers are involved: the manual-only option is switched off, and a gather of everything is
// marked as pending.
void ActionServices::EnableGathering() {
  OptionsManager::The().SetGatherManualOnly(false);
  ControlManager::The().SetGatherAllPending(true);
}
void ActionServices::SetGatherSelectedPending() { ControlManager::The().SetGatherSelectedPending(true); }
bool ActionServices::IsUnregistered() { return true; }  // the registration state is the frame's
// This query asks ControlManager, whereas the default GetStopRequest answers false whatever the
// state.
bool ActionServices::GetStopRequestFromThread() { return ControlManager::The().GetStopRequest(); }
std::uint32_t ActionServices::DownloadLimitBytesPerSecond() {
  return OptionsManager::The().GetDownloadLimitBytesPerSecond();
}
Stringy ActionServices::ThrottleGroup() { return OptionsManager::The().GetThrottleGroup(); }
// The four outputs are overwritten with the current options, whatever the caller had in them.
void ActionServices::ProxyData(Stringy& user, Stringy& password, Stringy& server, std::uint16_t& port) {
  const OptionsManager& options = OptionsManager::The();
  user = options.GetProxyUser();
  password = options.GetProxyPass();
  server = options.GetProxyServer();
  port = options.GetProxyPort();
}
void ActionServices::DownloadSuccess(const char* status, const char* url) { EMsg::DownloadSuccess(status, url); }
void ActionServices::DownloadError(const char* status, const char* url) { EMsg::DownloadError(status, url); }

void ActionServices::SetForceColumnUpdate() {}
void ActionServices::ResolveOperatorSites() {}
void ActionServices::ResolveCustomSites() {}
const char* ActionServices::ArchiveNow(std::uint32_t computerId) { return ArchiveManager::The().ArchiveNow(computerId); }
void ActionServices::ExtractArchive(const FileLocation& archive, const FileLocation& folder) {
  // Nothing is kept from this expression and the method returns no status, so a failure can reach
  // the caller only as an exception.
  ArchiveReader(archive, folder);
}
// Callers must be ready for null, which is what the default returns here and from ActionSite.
Site* ActionServices::AddSiteFromMasthead(const FileLocation&) { return nullptr; }
void ActionServices::SiteUnsubscribing(Site&) {}
Site* ActionServices::ActionSite() { return nullptr; }
void ActionServices::SetForceRefreshCommand(Site&) {}
bool ActionServices::IsCompatibleInspector(const FileLocation&, Stringy&) { return false; }
bool ActionServices::UnloadInspectors() { return false; }
bool ActionServices::LoadInspectors() { return false; }
bool ActionServices::NewModule(const FileLocation& file, const FileLocation& stageFolder, const FileLocation& temporary,
                               Stringy& stagedName) {
  // As with the boot time, :: is needed to reach the free function of the same name instead of
  // recursing.
  return ::NewModule(file, stageFolder, temporary, stagedName);
}
// Evaluates nothing itself: it walks the site's message files, sets the reset period on them and
// zeroes their sidelined count.
void ActionServices::ReEvaluateSite(Site& site) {
  for (MessageFileLoop files(&site); files.Unfinished(); ++files) {
    files.Current()->SetResetPeriod(true);
    files.Current()->GetSideLinedState().count = 0;
  }
}
