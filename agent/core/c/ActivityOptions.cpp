// Settings of reports, gathering, downloads, actions and the client log, and
// the marker file that asks for a full report.
#include "FileHandle.h"
#include "FileItem.h"
#include "FileUtilities.h"
#include "OptionsManager.h"
#include "OptionsState.h"
#include "SettingsStore.h"
#include "StoragePath.h"

using options::ReadBoolean;
using options::ReadNumber;
using options::ReadStateNumber;

namespace {

constexpr std::uint32_t kNoBound = 4294967295u;

bool FullReportEnable() { return ReadBoolean("_KLDClient_Report_FullReportEnable", true); }

FileLocation FullReportMarker() { return FileLocation(::StoragePath::GetGlobalLocation(), "__fullReportNeeded"); }

}  // namespace

std::uint32_t OptionsManager::MinimumReportInterval() const {
  return ReadNumber("_KLDClient_Report_MinimumInterval", 0, 3600, 15);
}

bool OptionsManager::GetFullReportNeeded() {
  if (!FullReportEnable()) return false;
  FileItem marker;
  return marker.TryToGet(FullReportMarker());
}

void OptionsManager::SetFullReportNeeded(bool needed) {
  if (!FullReportEnable()) return;
  // A folder in the marker's place is a damaged marker: removed, and the
  // marker made again when it is needed.
  FileUtilities::RemoveFolderInPlaceOfFile(FullReportMarker());
  if (needed) {
    // An empty file: there is no content a crash could tear.
    FileWritingPath marker(FullReportMarker(), FileWritingPath::OpenNewFileOrAsNewFile(), AdviceFileTypes::Miscellany());
    marker.Close();
  } else {
    FileUtilities::ForceNonexistence(FullReportMarker());
  }
}

bool OptionsManager::GetDownloadDirect() const { return ReadBoolean("_KLDClient_Download_Direct", false); }
bool OptionsManager::GetDownloadDirectOnFail() const { return ReadBoolean("_KLDClient_Download_DirectOnFail", false); }
bool OptionsManager::DownloadMirrorBypass() const { return ReadBoolean("_KLDClient_Download_MirrorBypass", false); }
std::uint32_t OptionsManager::GetDownloadRetryMinutes() const {
  return ReadNumber("_KLDClient_Download_RetryMinutes", 0, 480, 1);
}
std::uint32_t OptionsManager::GetDownloadRetryLimit() const {
  return ReadNumber("_KLDClient_Download_RetryLimit", 0, 100, 6);
}
std::uint32_t OptionsManager::GetDownloadChannelThreshold() const {
  return ReadNumber("_KLDClient_Download_ChannelThreshold", 0, 100000000, 500000);
}
std::uint32_t OptionsManager::GetDownloadLimitBytesPerSecond() const {
  return ReadNumber("_KLDClient_Download_LimitBytesPerSecond", 0, kNoBound, 0);
}
std::uint32_t OptionsManager::GetDownloadInactivityTimeout() const {
  return ReadNumber("_KLDClient_Download_InactivityTimeout", 0, kNoBound, 300);
}
std::uint32_t OptionsManager::GetUtilitiesCacheLimitMB() const {
  return ReadNumber("_KLDClient_Download_UtilitiesCacheLimitMB", 0, kNoBound, 10);
}
std::uint32_t OptionsManager::GetDownloadsCacheLimitMB() const {
  return ReadNumber("_KLDClient_Download_DownloadsCacheLimitMB", 0, kNoBound, 20);
}

Stringy OptionsManager::GetThrottleGroup() const {
  Stringy text;
  switch (options::ReadSettingText("_KLDClient_Download_ThrottleGroup", text)) {
    case options::TextRead::Fits:
      return text;
    case options::TextRead::TooLong:
      return Stringy();
    case options::TextRead::Absent:
      break;
  }
  return Stringy(static_cast<unsigned long>(ComputerId()));
}

bool OptionsManager::GetSkipVoluntaryOnForceShutdown() const {
  return ReadBoolean("_KLDClient_ActionManager_SkipVoluntaryOnForceShutdown", false);
}
std::uint32_t OptionsManager::GetPostponedActionRemindAutoPostponeSeconds() const {
  return ReadNumber("_KLDClient_ActionManager_RemindAutoPostponeSeconds", 0, 21600, 120);
}

void OptionsManager::GetActionReminderDialogTitle(Stringy& out) const {
  const char* name = "_KLDClient_ActionManager_ReminderDialogTitle";
  Stringy text;
  switch (options::ReadSettingText(name, text)) {
    case options::TextRead::Fits:
      out = text;
      return;
    case options::TextRead::TooLong:
      SetSettingValueString(name, "");
      break;
    case options::TextRead::Absent:
      break;
  }
  out = "";
}

bool OptionsManager::GetActionLocale(Stringy& out) const {
  Stringy text;
  if (options::ReadSettingText("_KLDClient_ActionManager_Locale", text) != options::TextRead::Fits) return false;
  out = text;
  return true;
}

bool OptionsManager::GetActionLocaleEnable() const {
  return ReadBoolean("_KLDClient_ActionManager_LocaleEnable", false);
}
bool OptionsManager::GetActionRemindTakeActionsNow() const {
  return ReadBoolean("_KLDClient_ActionManager_RemindTakeActionsNow", false);
}
bool OptionsManager::GetActionTaskbarIcon() const { return ReadBoolean("_KLDClient_ActionManager_TaskbarIcon", false); }

namespace {

Stringy TextOrDefault(const char* name, const char* defaultValue) {
  Stringy text;
  if (options::ReadSettingText(name, text) != options::TextRead::Fits) return defaultValue;
  return text;
}

}  // namespace

Stringy OptionsManager::GetActionUIProgram() const {
  return TextOrDefault("_KLDClient_ActionManager_UIProgram", "/opt/KLDClient/bin/XKLDAgentUI");
}
Stringy OptionsManager::GetActionUIDisplay() const {
  return TextOrDefault("_KLDClient_ActionManager_UIDisplay", ":0.0");
}
Stringy OptionsManager::GetActionRestartCommand() const {
  return TextOrDefault("_KLDClient_ActionManager_RestartCommand", "/sbin/shutdown -r now");
}
Stringy OptionsManager::GetActionShutdownCommand() const {
  return TextOrDefault("_KLDClient_ActionManager_ShutdownCommand", "/sbin/shutdown -h now");
}
std::uint32_t OptionsManager::GetLogDays() const { return ReadNumber("_KLDClient_Log_Days", 0, 366, 10); }

std::uint32_t OptionsManager::GetReportSequenceNumber() const { return ReadStateNumber("ReportSequenceNumber", 1); }
bool OptionsManager::SetReportSequenceNumber(std::uint32_t number) {
  return options::WriteStateNumber("ReportSequenceNumber", number);
}
Stringy OptionsManager::GetCarbonCopyPath() const { return options::ReadShortStateText("CarbonCopyPath"); }
bool OptionsManager::GatherManualOnly() const { return ReadStateNumber("GatherManualOnly", 0) != 0; }
bool OptionsManager::SetGatherManualOnly(bool manualOnly) {
  return options::WriteStateNumber("GatherManualOnly", manualOnly ? 1 : 0);
}
bool OptionsManager::GatherOnlyDuringUserPeriod() const {
  return ReadStateNumber("GatherOnlyDuringUserPeriod", 0) != 0;
}
std::uint32_t OptionsManager::GatherUserPeriodStart() const { return ReadStateNumber("GatherUserPeriodStart", 21600); }
std::uint32_t OptionsManager::GatherUserPeriodEnd() const { return ReadStateNumber("GatherUserPeriodEnd", 79200); }
std::uint32_t OptionsManager::GetPostponedActionRemindIntervalSeconds() const {
  return ReadStateNumber("PostponedActionRemindIntervalSeconds", 1800);
}
bool OptionsManager::SetPostponedActionRemindIntervalSeconds(std::uint32_t seconds) {
  return options::WriteStateNumber("PostponedActionRemindIntervalSeconds", seconds);
}
