/*
 * Takes the agent's state down in different degrees and holds work back during a daily quiet
 * period. Uninitialize saves the changed sites before it destroys the advice objects, while
 * ClientReset deletes every site in Site::list unsaved and rebuilds the action site from the
 * stored masthead. Both stop the active action before they touch the sites. WaitOutQuietPeriod
 * changes no site; it pauses downloads and sleeps in slices until the window ends or a stop is
 * requested.
 */
#include <cctype>
#include <string>

#include "ActionManager.h"
#include "ActionShellCommand.h"
#include "ClientDownloadManager.h"
#include "ClientMain.h"
#include "ControlManager.h"
#include "EMsg.h"
#include "AdviceList.h"
#include "AdvicePool.h"
#include "EvaluationManager.h"
#include "Log.h"
#include "OptionsManager.h"
#include "PersistentX509RevocationStore.h"
#include "RelaySelector.h"
#include "Site.h"
#include "TimeObject.h"

namespace {

// Twenty hours; a longer configured length makes WaitOutQuietPeriod return without waiting.
constexpr long long kLongestQuietSeconds = 72000;
constexpr int kQuietSliceMilliseconds = 60000;

// Background evaluation stays paused while the reset runs, also when it
// throws.
class IdlePause {
public:
  IdlePause() { AdvicePool::StopIdle(); }
  ~IdlePause() { AdvicePool::StartIdle(); }
  IdlePause(const IdlePause&) = delete;
  IdlePause& operator=(const IdlePause&) = delete;
};

// "h:m" with one or more digits each, at most five characters in all; a
// second ":" ends the minutes. False for anything else or out of range.
bool ParseQuietStart(const Stringy& text, TimeOfDay& start) {
  // Text past the fifth character is ignored: "12:30:15" is read as "12:30". The cut also keeps
  // hour and minute to at most four digits, so neither sum can overflow.
  const std::string value(text.Text(), std::min<std::size_t>(text.GetLength(), 5));
  std::size_t i = 0;
  unsigned hour = 0;
  unsigned minute = 0;
  const std::size_t hourStart = i;
  while (i < value.size() && std::isdigit(static_cast<unsigned char>(value[i]))) hour = hour * 10 + (value[i++] - '0');
  if (i == hourStart || i >= value.size() || value[i] != ':') return false;
  const std::size_t minuteStart = ++i;
  while (i < value.size() && std::isdigit(static_cast<unsigned char>(value[i]))) {
    minute = minute * 10 + (value[i++] - '0');
  }
  if (i == minuteStart) return false;
  // "7:5:00" is cut to "7:5:0" and gives 07:05, while "7:5x" is refused.
  if (i < value.size() && value[i] != ':') return false;
  if (hour >= 24 || minute >= 60) return false;
  start.m_hour = static_cast<std::uint8_t>(hour);
  start.m_minute = static_cast<std::uint8_t>(minute);
  start.m_second = 0;
  return true;
}

// Seconds from today's start of the quiet period to now.
long long SecondsSinceQuietStart(const TimeOfDay& start) {
  const TimeObject now(Instant::Now(), TimeZone::Local());
  TimeObject begin = now;
  // Date and clock come from one reading and only the time of day is replaced, so before the start
  // the result is negative: at 01:00 with a start of 02:00 it is -3600.
  begin.m_time = start;
  return now - begin;
}

}  // namespace

// A failed save does not end the loop; the remaining sites still get their turn.
void ControlManager::SaveChangedSites() {
  for (Site* site = Site::list; site; site = site->GetNext()) {
    if (!site->IsDirty()) continue;
    EMsg::DebugMessage("SaveChangedSites: saving site", site->GetName().Text());
    try {
      site->Save();
    } catch (...) {
      EMsg::DebugMessage("Failed saving site, setup for full report.");
      // The marker itself may not fit on a full disk: the site stays
      // changed and is saved again later all the same.
      try {
        OptionsManager::The().SetFullReportNeeded(true);
      } catch (...) {
      }
    }
  }
  // The stored id is kept while an action is still active. Uninitialize calls StopActiveAction
  // before it gets here.
  if (!ActionManager::The().IsActiveAction()) OptionsManager::The().SetActiveActionId(0);
}

void Uninitialize() {
  delete revocationStore;
  revocationStore = nullptr;
  EMsg::DebugMessage("StopActiveAction");
  ActionManager::The().StopActiveAction();
  EMsg::DebugMessage("SaveChangedSites");
  ControlManager::The().SaveChangedSites();
  EMsg::DebugMessage("AdvicePool::DestroyAll");
  AdvicePool::DestroyAll();
  EMsg::DebugMessage("AdviceList::ReleaseAll");
  AdviceList::ReleaseAll();
  EMsg::DebugMessage("SiteMapHolder::ReleaseAll");
  // The lock is released once, after the shutdown record (ClientMain): a
  // new agent must not start while this one still writes.
  EMsg::DebugMessage("Releasing Single Instance lock.");
  EMsg::DebugMessage("Uninitialize() complete");
}

bool ClientReset(ClientMeasureLogger& logger) {
  Log::MakeEntry("Client resetting");
  IdlePause pause;
  OptionsManager& options = OptionsManager::The();
  ControlManager& control = ControlManager::The();
  options.SetFullReportNeeded(true);
  // Read before the pending state is cleared, because the relay step further down still depends on
  // it.
  const bool hard = control.GetHardClientResetPending();
  control.ClearClientResetPending();
  RelaySelector::The().Uninitialize();
  control.RunUnregistered(false);
  options.SetReportSequenceNumber(1);
  ActionManager::The().StopActiveAction();
  ClientDownloadManager::The().Reset();
  logger.Reset();
  for (Site* site = Site::list; site;) {
    // The successor is fetched first, since the deleted site can no longer be asked for it.
    Site* next = site->GetNext();
    delete site;
    site = next;
  }
  // The old action site was deleted in the loop above. The pointer must also be null before
  // AddSiteFromMasthead runs, which refuses to create an action site while one is set.
  ActionManager::The().SetDivadeVovo(nullptr);
  ActionShellCommand::ResetSettingsEffectiveDates();
  if (hard) {
    control.ClearSelectedRelay();
    options.SetPrimaryDownloadRelayUrl(Stringy());
    options.SetSecondaryDownloadRelayUrl(Stringy());
    options.SetFailoverRelayUrl(Stringy());
  }
  AdvicePool::sitesChanged = true;
  try {
    // An exception here is swallowed; the missing action site then turns into the false result
    // below.
    if (Site* site = AddSiteFromMasthead(options.ActionMasthead(), true)) ActionManager::The().SetDivadeVovo(site);
  } catch (...) {
  }
  if (!ActionManager::The().GetDivadeVovo()) {
    EMsg::FailedToLoadDivadeVovo();
    return false;
  }
  control.ForceRelaySelect();
  return true;
}

void WaitOutQuietPeriod() {
  OptionsManager& options = OptionsManager::The();
  if (ActionManager::The().IsActiveAction() || !options.GetQuietEnable()) return;
  TimeOfDay start;
  if (!ParseQuietStart(options.GetQuietStartTime(), start)) return;
  const long long length = options.GetQuietSeconds();
  if (length == 0 || length > kLongestQuietSeconds) return;
  // The end is exclusive: a start of 01:00 and a length of 3600 cover 01:00:00 to 01:59:59.
  auto inWindow = [&] {
    const long long since = SecondsSinceQuietStart(start);
    return since >= 0 && since < length;
  };
  if (!inWindow()) return;
  ClientDownloadManager::The().Pause();
  ControlManager& control = ControlManager::The();
  while (inWindow() && !control.GetStopRequest()) control.Sleep(kQuietSliceMilliseconds, false);
}
