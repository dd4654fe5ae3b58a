// Every setting and state value of the communication, server, activity and
// state accessors, one row each: absent, in range, out of range and
// malformed stored values read as the row's kind and bounds say, and bad
// numbers are repaired in the file.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "FileLocation.h"
#include "Instant.h"
#include "OptionsFixture.h"
#include "StoragePath.h"

namespace {

using optionstest::StoredSetting;
using optionstest::StoredState;
using optionstest::StoreSetting;
using optionstest::StoreState;

// Checks the option accessors from one table: a row names a stored value, its kind, bounds and
// default, and carries callbacks that read or write it as text. The first test derives cases from
// the row's kind, puts each stored text in place, reads it through the accessor, reloads the
// settings and compares both the result and what is left in the store. The second goes the other
// way, from setter to store to getter. Both share the fixture's options and settings, so a row
// that disturbs another value depends on the clean-up after its cases. The kind chosen here
// decides which cases a row gets.
enum class Kind {
  Number,      // client setting, bounded decimal, repaired to its default
  Boolean,     // client setting, 0 or 1, repaired to its default
  Text,        // client setting read into 1024 bytes
  StateNumber, // GlobalOptions value, strtoul without bounds
  StateFlag,   // GlobalOptions value, true when the number is not 0
  StateText,   // GlobalOptions text; limit 0: any length
  StateInt64,  // GlobalOptions signed 64-bit number
  Written,     // written by the agent, not read back through an accessor
};

// What a text of 1024 characters or more (or over the state text limit)
// gives.
enum class TooLong {
  ReadsDefault,     // as if absent; left in the store
  ReadsEmpty,       // the empty text; left in the store
  ReplacedByEmpty,  // the empty text, and the store is emptied too
};

using Get = std::function<std::string(OptionsManager&)>;
using Set = std::function<void(OptionsManager&, const std::string&)>;

struct Row {
  // The first character also selects the store: a leading underscore means a client setting,
  // anything else a GlobalOptions value.
  const char* name;
  Kind kind;
  // The bounds are inclusive and shape the cases of Number and StateNumber rows only. Other kinds
  // ignore them, so their zeros are mere fillers.
  std::uint64_t minimum;
  std::uint64_t maximum;
  // For Number rows this same text is also what a repair must write into the file, so it has to be
  // spelled exactly as the agent stores it.
  const char* defaultValue;  // what an absent value reads as
  // Null for Written rows, which the reading test then skips.
  Get get;
  TooLong tooLong = TooLong::ReadsDefault;
  // With 1024, a text of 1023 characters must still be read whole and one of 1024 must not. 0
  // means there is no limit, and the tooLong field is then not consulted.
  unsigned limit = 1024;  // texts: the length that no longer fits
  // Takes the value as text and converts it to the setter's own type. Null leaves the row out of
  // the setter test.
  Set set = nullptr;
};

// Gives the spelling used in the default column, which differs from the 1 or 0 that is kept in the
// store.
std::string B(bool value) { return value ? "true" : "false"; }
std::string N(unsigned long long value) { return std::to_string(value); }
std::string T(const Stringy& text) { return text.Text(); }

// A row whose accessor is a plain getter.
template <typename R>
Get Call(R (OptionsManager::*getter)() const) {
  // Only the member pointer is captured, so one table entry works with whichever options object
  // the test passes in. The result type picks the text form at compile time, and the branches not
  // taken are discarded, which lets one template serve getters that return unrelated types.
  return [getter](OptionsManager& o) {
    // Tested before the numeric fallback because a bool would convert silently to a number and
    // read as "1" instead of "true".
    if constexpr (std::is_same_v<R, bool>) {
      return B((o.*getter)());
    } else if constexpr (std::is_same_v<R, Stringy>) {
      return T((o.*getter)());
    } else {
      return N((o.*getter)());
    }
  };
}

// Kept in 64 bits so that the case just above the maximum can be formed: adding 1 gives 4294967296
// rather than wrapping to 0.
constexpr std::uint64_t kMax32 = 4294967295u;
// Must agree with the "4242" written as the default in the throttle group's row.
constexpr std::uint32_t kComputerId = 4242;

// Optional fields are given by position, so a row that needs a setter must also spell out the
// too-long behaviour and the limit before it, even for numbers, where neither is used. To add an
// accessor, add a row; the cases follow from its kind.
const Row kRows[] = {
    // Communication, command polling, relay selection, registration.
    {"_KLDClient_Comm_ProxyUser", Kind::Text, 0, 0, "",
     [](OptionsManager& o) { o.RefreshCommunicationControls(); return T(o.GetProxyUser()); }},
    {"_KLDClient_Comm_ProxyPass", Kind::Text, 0, 0, "",
     [](OptionsManager& o) { o.RefreshCommunicationControls(); return T(o.GetProxyPass()); }},
    {"_KLDClient_Comm_ProxyServer", Kind::Text, 0, 0, "",
     [](OptionsManager& o) { o.RefreshCommunicationControls(); return T(o.GetProxyServer()); }},
    {"_KLDClient_Comm_ProxyPort", Kind::Number, 0, 65535, "0",
     [](OptionsManager& o) { o.RefreshCommunicationControls(); return N(o.GetProxyPort()); }},
    {"_KLDClient_Comm_ListenEnable", Kind::Boolean, 0, 1, "true", Call(&OptionsManager::ListenEnable)},
    {"_KLDClient_Comm_CommandPollEnable", Kind::Boolean, 0, 1, "false", Call(&OptionsManager::GetCommandPollEnable)},
    {"_KLDClient_Comm_CommandPollIntervalSeconds", Kind::Number, 60, 31536000, "900",
     Call(&OptionsManager::GetCommandPollIntervalSeconds)},
    {"_KLDClient_Comm_TunnelCertificate", Kind::Text, 0, 0, "",
     [](OptionsManager& o) { Stringy file("stale"); o.GetCertFile(file); return T(file); }},
    {"_KLDClient_Comm_TunnelRedirectionPort", Kind::Number, 0, 65535, "0",
     Call(&OptionsManager::GetRedirectionSourcePort)},
    {"_KLDClient_Comm_TunnelRedirectionDestinationPort", Kind::Number, 0, 65535, "0",
     Call(&OptionsManager::GetRedirectionDestPort)},
    {"_KLDClient_Comm_SkipInternetActiveTest", Kind::Boolean, 0, 1, "true",
     Call(&OptionsManager::GetSkipInternetActiveTest)},
    {"_KLDClient_RelaySelect_IntervalSeconds", Kind::Number, 0, 31536000, "21600",
     Call(&OptionsManager::GetRelaySelectIntervalSeconds)},
    {"_KLDClient_RelaySelect_MinRetryIntervalSeconds", Kind::Number, 0, 31536000, "60",
     Call(&OptionsManager::GetRelaySelectMinRetryIntervalSeconds)},
    {"_KLDClient_RelaySelect_MaxRetryIntervalSeconds", Kind::Number, 1, 31536000, "7200",
     Call(&OptionsManager::GetRelaySelectMaxRetryIntervalSeconds)},
    {"_KLDClient_RelaySelect_MaximumTTLToPing", Kind::Number, 1, 255, "255",
     Call(&OptionsManager::GetRelaySelectMaximumTTLToPing)},
    {"_KLDClient_RelaySelect_PingDelayMicroSeconds", Kind::Number, 0, 1000000, "200",
     Call(&OptionsManager::GetRelaySelectPingDelayMicroSeconds)},
    {"_KLDClient_RelaySelect_ResistFailureIntervalSeconds", Kind::Number, 0, 21600, "600",
     Call(&OptionsManager::GetResistFailureIntervalSeconds)},
    {"_KLDClient_Relay_SelectDomain", Kind::Text, 0, 0, "", [](OptionsManager& o) { return T(o.GetRelayDomain()); }},
    {"_KLDClient_Relay_SelectMastheadName", Kind::Text, 0, 0, "",
     [](OptionsManager& o) { return T(o.GetRelayMastheadName()); }},
    {"_KLDClient_Relay_EnableAutomaticSelection", Kind::Boolean, 0, 1, "false",
     Call(&OptionsManager::GetRelayEnableAutomaticSelect)},
    {"_KLDClient_Relay_ControlData", Kind::Boolean, 0, 1, "true", Call(&OptionsManager::GetRelayControlData)},
    {"__RelaySelect_Automatic", Kind::Boolean, 0, 1, "false", Call(&OptionsManager::GetRelaySelectAutomatic)},
    {"_KLDClient_Register_AttemptMinDelaySeconds", Kind::Number, 1, 120, "30",
     Call(&OptionsManager::GetMinRegisterAttemptDelaySeconds)},
    // Read with the minimum delay at its lowest, so that the maximum's own
    // bounds show (the larger of the two is returned).
    {"_KLDClient_Register_AttemptMaxDelaySeconds", Kind::Number, 1, 600, "120",
     [](OptionsManager& o) {
       // With the minimum delay left at its default of 30, a stored maximum of 1 would read as 30
       // and the lower bound could not be seen. This write outlives the callback, so the reading
       // test removes it after the row.
       SetSettingValueString("_KLDClient_Register_AttemptMinDelaySeconds", "1");
       return N(o.GetMaxRegisterAttemptDelaySeconds());
     }},
    {"_KLDClient_Register_AttemptCount", Kind::Number, 1, 10, "2", Call(&OptionsManager::GetRegisterAttemptCount)},
    {"_KLDClient_Register_IntervalSeconds", Kind::Number, 0, 82800, "21600",
     Call(&OptionsManager::GetRegistrationIntervalSeconds)},
    {"_KLDClient_RegistrationManager_RegisterWith51Relays", Kind::Boolean, 0, 1, "false",
     Call(&OptionsManager::RegisterWith51Relays)},
    // A stored 65535 or more is ignored; 0 is a port.
    {"ListenPort", Kind::StateNumber, 0, 65534, "6603",
     [](OptionsManager& o) { options::State().m_listenPort = 6603; return N(o.ListenPort()); }},

    // Server paths and relay configuration.
    {"__PathToRegistrationRelayCGI", Kind::Text, 0, 0, "cgi-bin/rovuvever/clientregister.exe",
     [](OptionsManager& o) { return T(o.PathToRegistrationRelayCGI()); }},
    {"__PathToReportRelayCGI", Kind::Text, 0, 0, "cgi-bin/rovuvever/PostResults.exe",
     [](OptionsManager& o) { return T(o.PathToReportRelayCGI()); }},
    {"__PathToGatherRelayCGI", Kind::Text, 0, 0, "cgi-bin/rovuvever/KLDGatherMirror.exe",
     [](OptionsManager& o) { return T(o.PathToGatherRelayCGI()); }},
    {"__PathToDownloadRelayUrl", Kind::Text, 0, 0, "kdmirror/downloads",
     [](OptionsManager& o) { return T(o.PathToDownloadRelayUrl()); }},
    {"__RelayServer1", Kind::Text, 0, 0, "", [](OptionsManager& o) { return T(o.PrimaryDownloadRelayUrl()); },
     TooLong::ReplacedByEmpty, 1024,
     [](OptionsManager& o, const std::string& v) { o.SetPrimaryDownloadRelayUrl(v.c_str()); }},
    {"__RelayServer2", Kind::Text, 0, 0, "", [](OptionsManager& o) { return T(o.SecondaryDownloadRelayUrl()); },
     TooLong::ReplacedByEmpty, 1024,
     [](OptionsManager& o, const std::string& v) { o.SetSecondaryDownloadRelayUrl(v.c_str()); }},
    {"_KLDClient_RelaySelect_FailoverRelay", Kind::Text, 0, 0, "",
     [](OptionsManager& o) { return T(o.FailoverRelayUrl()); }, TooLong::ReplacedByEmpty, 1024,
     [](OptionsManager& o, const std::string& v) { o.SetFailoverRelayUrl(v.c_str()); }},
    {"LastRegistrationServerVersion", Kind::StateText, 0, 0, "",
     [](OptionsManager& o) { return T(o.GetRegistrationServerVersionString()); }, TooLong::ReadsDefault, 1024,
     [](OptionsManager& o, const std::string& v) { o.SetRegistrationServerVersionString(v.c_str()); }},
    {"__Relay_Control_Server1", Kind::Written, 0, 0, "", nullptr},  // by GetRegistrationUrl (URL tests)
    {"__Relay_Control_Server2", Kind::Written, 0, 0, "", nullptr},

    // Reports, gathering, downloads, actions, logs.
    {"_KLDClient_Report_MinimumInterval", Kind::Number, 0, 3600, "15", Call(&OptionsManager::MinimumReportInterval)},
    // Seen through the marker: with the marker file present, a full report
    // is needed exactly when the setting allows it.
    {"_KLDClient_Report_FullReportEnable", Kind::Boolean, 0, 1, "true",
     [](OptionsManager& o) {
       // The marker is put in place on each read, so a case does not depend on whether an earlier
       // read left the file there. With it present, the result can only follow the stored setting.
       const FileLocation marker(StoragePath::GetGlobalLocation(), "__fullReportNeeded");
       ::close(::open(marker.FullPathName(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
       return B(o.GetFullReportNeeded());
     }},
    {"_KLDClient_Download_Direct", Kind::Boolean, 0, 1, "false", Call(&OptionsManager::GetDownloadDirect)},
    {"_KLDClient_Download_DirectOnFail", Kind::Boolean, 0, 1, "false", Call(&OptionsManager::GetDownloadDirectOnFail)},
    {"_KLDClient_Download_MirrorBypass", Kind::Boolean, 0, 1, "false", Call(&OptionsManager::DownloadMirrorBypass)},
    {"_KLDClient_Download_RetryMinutes", Kind::Number, 0, 480, "1", Call(&OptionsManager::GetDownloadRetryMinutes)},
    {"_KLDClient_Download_RetryLimit", Kind::Number, 0, 100, "6", Call(&OptionsManager::GetDownloadRetryLimit)},
    {"_KLDClient_Download_ChannelThreshold", Kind::Number, 0, 100000000, "500000",
     Call(&OptionsManager::GetDownloadChannelThreshold)},
    {"_KLDClient_Download_LimitBytesPerSecond", Kind::Number, 0, kMax32, "0",
     Call(&OptionsManager::GetDownloadLimitBytesPerSecond)},
    {"_KLDClient_Download_InactivityTimeout", Kind::Number, 0, kMax32, "300",
     Call(&OptionsManager::GetDownloadInactivityTimeout)},
    {"_KLDClient_Download_UtilitiesCacheLimitMB", Kind::Number, 0, kMax32, "10",
     Call(&OptionsManager::GetUtilitiesCacheLimitMB)},
    {"_KLDClient_Download_DownloadsCacheLimitMB", Kind::Number, 0, kMax32, "20",
     Call(&OptionsManager::GetDownloadsCacheLimitMB)},
    {"_KLDClient_Download_ThrottleGroup", Kind::Text, 0, 0, "4242", Call(&OptionsManager::GetThrottleGroup),
     TooLong::ReadsEmpty},
    {"_KLDClient_ActionManager_SkipVoluntaryOnForceShutdown", Kind::Boolean, 0, 1, "false",
     Call(&OptionsManager::GetSkipVoluntaryOnForceShutdown)},
    {"_KLDClient_ActionManager_RemindAutoPostponeSeconds", Kind::Number, 0, 21600, "120",
     Call(&OptionsManager::GetPostponedActionRemindAutoPostponeSeconds)},
    {"_KLDClient_ActionManager_ReminderDialogTitle", Kind::Text, 0, 0, "",
     [](OptionsManager& o) { Stringy title("stale"); o.GetActionReminderDialogTitle(title); return T(title); },
     TooLong::ReplacedByEmpty},
    {"_KLDClient_ActionManager_Locale", Kind::Text, 0, 0, "<none>",
     [](OptionsManager& o) {
       // The seed is a text that none of the cases store, so the absent case passes only if the
       // getter leaves its argument untouched.
       Stringy locale("<none>");
       return o.GetActionLocale(locale) ? T(locale) : std::string(locale.Text());
     }},
    {"_KLDClient_ActionManager_LocaleEnable", Kind::Boolean, 0, 1, "false",
     Call(&OptionsManager::GetActionLocaleEnable)},
    {"_KLDClient_ActionManager_RemindTakeActionsNow", Kind::Boolean, 0, 1, "false",
     Call(&OptionsManager::GetActionRemindTakeActionsNow)},
    {"_KLDClient_ActionManager_TaskbarIcon", Kind::Boolean, 0, 1, "false", Call(&OptionsManager::GetActionTaskbarIcon)},
    {"_KLDClient_ActionManager_UIProgram", Kind::Text, 0, 0, "/opt/KLDClient/bin/XKLDAgentUI",
     Call(&OptionsManager::GetActionUIProgram)},
    {"_KLDClient_ActionManager_UIDisplay", Kind::Text, 0, 0, ":0.0", Call(&OptionsManager::GetActionUIDisplay)},
    {"_KLDClient_ActionManager_RestartCommand", Kind::Text, 0, 0, "/sbin/shutdown -r now",
     Call(&OptionsManager::GetActionRestartCommand)},
    {"_KLDClient_ActionManager_ShutdownCommand", Kind::Text, 0, 0, "/sbin/shutdown -h now",
     Call(&OptionsManager::GetActionShutdownCommand)},
    {"_KLDClient_Log_Days", Kind::Number, 0, 366, "10", Call(&OptionsManager::GetLogDays)},
    {"ReportSequenceNumber", Kind::StateNumber, 0, kMax32, "1", Call(&OptionsManager::GetReportSequenceNumber),
     TooLong::ReadsDefault, 0,
     [](OptionsManager& o, const std::string& v) { o.SetReportSequenceNumber(std::stoul(v)); }},
    {"CarbonCopyPath", Kind::StateText, 0, 0, "", Call(&OptionsManager::GetCarbonCopyPath)},
    {"GatherManualOnly", Kind::StateFlag, 0, 0, "false", Call(&OptionsManager::GatherManualOnly),
     TooLong::ReadsDefault, 0, [](OptionsManager& o, const std::string& v) { o.SetGatherManualOnly(v == "1"); }},
    {"GatherOnlyDuringUserPeriod", Kind::StateFlag, 0, 0, "false", Call(&OptionsManager::GatherOnlyDuringUserPeriod)},
    {"GatherUserPeriodStart", Kind::StateNumber, 0, kMax32, "21600", Call(&OptionsManager::GatherUserPeriodStart)},
    {"GatherUserPeriodEnd", Kind::StateNumber, 0, kMax32, "79200", Call(&OptionsManager::GatherUserPeriodEnd)},
    {"PostponedActionRemindIntervalSeconds", Kind::StateNumber, 0, kMax32, "1800",
     Call(&OptionsManager::GetPostponedActionRemindIntervalSeconds), TooLong::ReadsDefault, 0,
     [](OptionsManager& o, const std::string& v) { o.SetPostponedActionRemindIntervalSeconds(std::stoul(v)); }},

    // State values and locations.
    {"StoragePath", Kind::StateText, 0, 0, "/var/opt/KLDClient",
     [](OptionsManager& o) { return std::string(o.StoragePath().FullPathName()); }, TooLong::ReadsDefault, 0},
    {"LibPath", Kind::StateText, 0, 0, "/opt/KLDClient/KLDLib",
     [](OptionsManager& o) { return std::string(o.LibPath().FullPathName()); }, TooLong::ReadsDefault, 0},
    // When absent, the location last set stays.
    {"EMsgFile", Kind::StateText, 0, 0, "/last/set",
     [](OptionsManager& o) {
       // Set again before each read; otherwise the absent case could see a location kept from
       // earlier use instead of the one the row expects.
       options::State().m_logFileLocation = FileLocation("/last/set");
       return std::string(o.LogFileLocation().FullPathName());
     },
     TooLong::ReadsDefault, 0},
    {"ComputerId", Kind::StateNumber, 0, kMax32, "0", Call(&OptionsManager::ComputerId), TooLong::ReadsDefault, 0,
     [](OptionsManager& o, const std::string& v) { o.SetComputerId(std::stoul(v)); }},
    {"RegCount", Kind::StateNumber, 0, kMax32, "0", Call(&OptionsManager::GetRegistrationCount), TooLong::ReadsDefault,
     0, [](OptionsManager& o, const std::string& v) { o.SetRegistrationCount(std::stoul(v)); }},
    {"LastActiveActionId", Kind::StateNumber, 0, kMax32, "0", Call(&OptionsManager::GetActiveActionId),
     TooLong::ReadsDefault, 0,
     [](OptionsManager& o, const std::string& v) { o.SetActiveActionId(std::stoul(v)); }},
    // Seconds stored, microseconds read.
    {"LastRelaySelectTime", Kind::StateInt64, 0, 0, "<none>",
     [](OptionsManager& o) {
       Instant time(-1);
       // Dividing by 1000000 brings the time back to the stored unit. A stored -12345678901 is
       // held as -12345678901000000 microseconds, which fits 64 bits, and reads as -12345678901
       // again.
       return o.GetLastRelaySelectTime(time) ? std::to_string(time.Microseconds() / 1000000) : "<none>";
     },
     TooLong::ReadsDefault, 0,
     [](OptionsManager& o, const std::string& v) { o.SetLastRelaySelectTime(Instant(std::stoll(v) * 1000000)); }},
    {"LastKnownClockShift", Kind::StateInt64, 0, 0, "<none>",
     [](OptionsManager& o) {
       long long shift = -1;
       // The getter's result, not the value, tells absent from present, as -1 would itself be a
       // possible shift.
       return o.GetLastKnownClockShift(shift) ? std::to_string(shift) : "<none>";
     },
     TooLong::ReadsDefault, 0,
     [](OptionsManager& o, const std::string& v) { o.SetLastKnownClockShift(std::stoll(v)); }},
    {"BootTime", Kind::StateText, 0, 0, "", Call(&OptionsManager::GetBootTime), TooLong::ReadsDefault, 0,
     [](OptionsManager& o, const std::string& v) { o.SetBootTime(v.c_str()); }},
    {"ActionPostponedBootTime", Kind::StateText, 0, 0, "", Call(&OptionsManager::GetActionPostponedBootTime),
     TooLong::ReadsDefault, 0, [](OptionsManager& o, const std::string& v) { o.SetActionPostponedBootTime(v.c_str()); }},
    {"ActionLockController", Kind::Written, 0, 0, "", nullptr},  // action lock tests
    {"_KLDClient_LastShutdown_Reason", Kind::Written, 0, 0, "", nullptr, TooLong::ReadsDefault, 0,
     [](OptionsManager& o, const std::string& v) { o.SetShutdownReason(v.c_str()); }},
    {"_KLDClient_EngineFailure_Content", Kind::Written, 0, 0, "", nullptr, TooLong::ReadsDefault, 0,
     [](OptionsManager& o, const std::string& v) { o.SetRelevanceResetFailed(v.c_str()); }},
    // The lock state has its own tests (dates and effective dates).
};

// GlobalOptions values have plain names; client settings begin with "_".
bool IsState(const Row& row) { return row.name[0] != '_'; }

// One stored value and what it must read as and leave in the store.
struct Case {
  // Shown in the failure trace beneath the row's name, so that a failure points to one case of one
  // row.
  std::string label;
  // When false the value is removed from the store before the read and the stored text is not
  // used.
  bool present;
  std::string stored;
  std::string reads;
  // Compared after a reload. It equals the stored text where no repair is due, and "<absent>"
  // where there must be no value at all.
  std::string storedAfter;
};

// The cases of one row, from its kind, bounds and default.
std::vector<Case> CasesOf(const Row& row) {
  const std::string def = row.defaultValue;
  // Each kind starts with this case. Reading a missing value gives the default but must not write
  // it, so the store still has no value afterwards.
  std::vector<Case> cases = {{"absent", false, "", def, "<absent>"}};
  // Cases added through this helper are present ones, so an empty stored text here means a value
  // that exists and is empty.
  auto add = [&](const char* label, const std::string& stored, const std::string& reads, const std::string& after) {
    cases.push_back({label, true, stored, reads, after});
  };
  switch (row.kind) {
    case Kind::Number:
      // Both limits belong to the range: for bounds 60 to 31536000, each of the two numbers reads
      // as itself and stays as stored.
      add("minimum", N(row.minimum), N(row.minimum), N(row.minimum));
      add("maximum", N(row.maximum), N(row.maximum), N(row.maximum));
      // Blanks in front are accepted, and the text stays in the file with its blanks, because a
      // value that can be read is not rewritten.
      add("leading blanks", "  " + N(row.maximum), N(row.maximum), "  " + N(row.maximum));
      // Left out for a minimum of 0, where the unsigned subtraction would wrap to the largest
      // 64-bit number and test the upper bound instead.
      if (row.minimum > 0) add("below minimum", N(row.minimum - 1), def, def);
      // Both the result and the file must show the default: with a maximum of 65535 and a default
      // of 0, a stored 65536 reads as 0 and is replaced by 0.
      add("above maximum", N(row.maximum + 1), def, def);
      // Forty nines exceed 64 bits, so this catches a parser that overflows into a number that
      // happens to lie in range.
      add("40 digits", std::string(40, '9'), def, def);
      // The whole text is refused; the leading 12 must not be used, unlike for the state numbers
      // below.
      add("malformed", "12x", def, def);
      // Guards against a conversion to unsigned that would turn -1 into a very large number, which
      // could pass where the maximum is the 32-bit one.
      add("negative", "-1", def, def);
      // A blank behind the number is malformed although blanks in front are allowed: "60 " reads
      // as the default 900 and the file then holds 900.
      add("trailing blank", N(row.minimum) + " ", def, def);
      break;
    case Kind::Boolean: {
      // The default is written as a word in the table but repaired as a digit: with default
      // "true", a stored 2 reads as true and leaves 1 in the file.
      const std::string digit = def == "true" ? "1" : "0";
      add("0", "0", "false", "0");
      add("1", "1", "true", "1");
      add("out of range", "2", def, digit);
      add("malformed", "yes", def, digit);
      break;
    }
    case Kind::Text:
    case Kind::StateText: {
      // Blank, percent sign, quote, tab, a two-byte UTF-8 letter, semicolon and hash must come
      // through reading and reloading unchanged, since such characters are easily lost to quoting,
      // formatting or comment handling in a text store.
      const std::string odd = "a b%\"c\t\xC3\xA9;#";
      add("in range", odd, odd, odd);
      add("empty", "", "", "");  // present, so not the default
      // Leaves the switch before the length cases are built; with a limit of 0, subtracting 1 from
      // the unsigned limit would wrap to a huge length.
      if (row.limit == 0) {
        const std::string long2000(2000, 'y');
        add("any length", long2000, long2000, long2000);
        break;
      }
      // The longest text that fits is one shorter than the limit, 1023 characters for 1024.
      const std::string fits(row.limit - 1, 'x');
      const std::string tooLong(row.limit, 'x');
      add("longest", fits, fits, fits);
      // No outcome stores a non-empty default in place of the long text, which sets texts apart
      // from numbers and booleans.
      switch (row.tooLong) {
        case TooLong::ReadsDefault:
          add("too long", tooLong, def, tooLong);
          break;
        case TooLong::ReadsEmpty:
          add("too long", tooLong, "", tooLong);
          break;
        case TooLong::ReplacedByEmpty:
          add("too long", tooLong, "", "");
          break;
      }
      break;
    }
    case Kind::StateNumber: {
      // strtoul in 32 bits: saturating, stopping at the first other
      // character, never repaired; the row's bounds are the accessor's own.
      auto reads = [&](std::uint64_t value) {
        // Applied to the number left after conversion. For ListenPort, 99999999999 saturates to
        // 4294967295, lies above 65534 and gives 6603; for ReportSequenceNumber the same text
        // reads as 4294967295.
        return value >= row.minimum && value <= row.maximum ? N(value) : def;
      };
      add("zero", "0", reads(0), "0");
      add("largest", N(row.maximum), N(row.maximum), N(row.maximum));
      add("out of range", "99999999999", reads(kMax32), "99999999999");
      // The digits before the first other character count, so this reads as 12, and the text stays
      // in the store as it was.
      add("malformed", "12x", reads(12), "12x");
      // Without any leading digit the conversion gives 0, which is a value and not the default:
      // ReportSequenceNumber reads 0 here, but 1 when absent.
      add("a word", "word", reads(0), "word");
      break;
    }
    case Kind::StateFlag:
      add("0", "0", "false", "0");
      add("1", "1", "true", "1");
      // Any number other than 0 counts as true, where a client boolean would refuse the 7 and be
      // repaired.
      add("any other number", "7", "true", "7");
      // Saturation still leaves a number that is not 0, so the flag is true.
      add("out of range", "99999999999", "true", "99999999999");
      add("a word", "word", "false", "word");
      break;
    case Kind::StateInt64:
      // Needs both the sign and more than 32 bits, so a detour through an unsigned or a narrower
      // type would show.
      add("negative", "-12345678901", "-12345678901", "-12345678901");
      add("beyond 32 bits", "99999999999", "99999999999", "99999999999");
      add("malformed", "12x", "12", "12x");
      add("a word", "word", "0", "word");
      break;
    // Nothing can be read back, so only the absent case remains, and the reading test passes over
    // these rows before asking for cases.
    case Kind::Written:
      break;
  }
  return cases;
}

// A null value removes the entry, which is how the absent case is set up and how a row is cleaned
// away. An empty text is different: it stores an empty value.
void StoreRow(const Row& row, const char* value) {
  if (IsState(row)) {
    StoreState(row.name, value);
  } else {
    StoreSetting(row.name, value);
  }
}

// Looks at the stored text itself without going through the accessor, so a repair or its absence
// can be told from what the accessor returned.
std::string StoredOf(const Row& row) { return IsState(row) ? StoredState(row.name) : StoredSetting(row.name); }

class OptionsCatalogueTest : public optionstest::OptionsTest {
protected:
  void SetUp() override {
    OptionsTest::SetUp();
    // Needed before the first row: the throttle group falls back to the computer id, and its row
    // expects 4242 when nothing is stored.
    StoreState("ComputerId", N(kComputerId).c_str());  // the throttle group's default
  }
};

// For each case the order matters: store, read, reload, then compare the store, because it is the
// read that carries out a repair.
TEST_F(OptionsCatalogueTest, EverySettingReadsByItsKindBoundsAndDefault) {
  for (const Row& row : kRows) {
    if (!row.get) continue;
    SCOPED_TRACE(row.name);
    for (const Case& c : CasesOf(row)) {
      SCOPED_TRACE(c.label);
      StoreRow(row, c.present ? c.stored.c_str() : nullptr);
      // Compared before the reload, so this is the answer a caller gets on the very read that
      // meets the bad value.
      EXPECT_EQ(row.get(Options()), c.reads);
      m_settings.Reload();  // repairs must be in the file, not only in memory
      EXPECT_EQ(StoredOf(row), c.storedAfter);
    }
    // The last case leaves its text behind, often a malformed one, so the row is cleared before
    // the next begins.
    StoreRow(row, nullptr);
    // Undoes what the maximum delay's getter stored; for the other rows there is nothing left to
    // remove.
    StoreSetting("_KLDClient_Register_AttemptMinDelaySeconds", nullptr);
    // The ComputerId row overwrites and then removes the id, so it is put back after each row.
    // This keeps the throttle group's expected default independent of the order of the table.
    StoreState("ComputerId", N(kComputerId).c_str());
  }
}

// Complements the reading test, which writes to the store directly and so never calls a setter.
TEST_F(OptionsCatalogueTest, SettersStoreWhatTheGettersRead) {
  for (const Row& row : kRows) {
    if (!row.set) continue;
    SCOPED_TRACE(row.name);
    // The last value is the largest 32-bit number and shows a setter or getter that narrows or
    // goes through a signed type. Writing 0 after 1 shows that an existing value is replaced. Text
    // setters take the same strings as plain text.
    for (const std::string value : {"1", "0", "4294967295"}) {
      // A flag's callback turns anything but "1" into false, so the large number would be stored
      // as 0 and could not match.
      if (row.kind == Kind::StateFlag && value.size() > 1) continue;
      SCOPED_TRACE(value);
      row.set(Options(), value);
      m_settings.Reload();
      // The store must hold the same plain decimal text. For the relay selection time this proves
      // the unit: 1 becomes 1000000 microseconds for the setter and must be stored as 1.
      EXPECT_EQ(StoredOf(row), value);
      // Written rows may have a setter but no getter; for them the stored text is the whole check.
      if (row.get) {
        // Flags come back as words, so the stored digit is translated before comparing; the other
        // kinds must return the very text that was set.
        EXPECT_EQ(row.get(Options()), row.kind == Kind::StateFlag ? B(value == "1") : value);
      }
    }
  }
}

}  // namespace
