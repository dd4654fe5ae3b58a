// OptionsManager: the agent's one source of typed configuration. Every
// setting the agent reads has an accessor here that knows its name, kind,
// bounds and default, so that no other component spells a setting name.
//
// Accessors read through the settings store, so a changed setting takes
// effect at its next use, except where a value is said to be cached. A
// numeric setting stored out of range or malformed reads as its default and
// is rewritten to it. The object is built by the first The() and lives until
// exit. Main thread only: nothing is locked beyond the store's own lock.
//
// Text settings are read into 1024 bytes, so a stored text of 1024
// characters or more does not fit; each accessor says what it then gives.
// State values live in the GlobalOptions section of the store and are read
// without bounds. Every write goes through the settings store, which
// replaces the settings file whole; the one file written outside the store,
// the action masthead, is copied beside its target and renamed over it. The proxy password never goes to a log; the
// URLs written to the debug log lose their user password there.
//
// Resource settings (numbers, read together by RefreshRealtimeControls and
// cached until its next call):
//   _KLDClient_Resource_WorkIdle          1..500      10 ms
//   _KLDClient_Resource_SleepIdle         1..3600000  480 ms
//   _KLDClient_Resource_WorkLowest        1..500      20 ms
//   _KLDClient_Resource_SleepLowest       1..3600000  30 ms
//   _KLDClient_Resource_WorkNormal        1..500      20 ms
//   _KLDClient_Resource_SlowTrickleSleep  1..1000     32 ms
//   _KLDClient_Resource_SleepNormal       1..3600000  1 ms
//   _KLDClient_Resource_InterruptSeconds  1..600      60 s
//   _KLDClient_Resource_ActionPercent     1..99       20 %
//   _KLDClient_Resource_FlushWorkingSetSeconds 0..86400 600 s (kept, unused)
#pragma once

#include <cstdint>

#include "Data.h"
#include "FileLocation.h"
#include "Instant.h"
#include "Stringy.h"

class URL;

// Who controls the action lock (the action site's masthead says).
enum ActionLockController : std::int32_t {
  ActionLockClient = 0,
  ActionLockConsole = 1,
  ActionLockNobody = 2,
};

class OptionsManager {
public:
  // The first call records priority level 1 and reads the resource settings.
  static OptionsManager& The();

  OptionsManager(const OptionsManager&) = delete;
  OptionsManager& operator=(const OptionsManager&) = delete;

  // --- the process priority level: 0 lowest, 1 idle, 2 normal -------------
  // Records the level. The first call also notes the process's nice value
  // (10 or more: 0, 5 to 9: 1, below 5: 2) before recording the level
  // asked for. The scheduling priority itself is never changed.
  void SetPriority(int level);
  int GetPriority() const;

  // Whether a configured high-priority process is running; while it is,
  // evaluation and action work pause.
  void SetHighPriorityActive(bool active);
  bool GetHighPriorityActive() const;

  // The stack limit the agent found at start.
  void SetSavedProcessStackLimit(std::uint32_t limit);
  std::uint32_t GetSavedProcessStackLimit() const;

  // --- resource settings ----------------------------------------------------
  // Reloads the settings files when they changed, reads the ten resource
  // settings (repairing bad stored values) and hands the idle and normal
  // work:sleep pairs to the CPU budget.
  void RefreshRealtimeControls();

  std::uint32_t GetWorkIdle() const;
  std::uint32_t GetWorkLowest() const;
  std::uint32_t GetWorkNormal() const;
  std::uint32_t GetSlowTrickleSleep() const;
  std::uint32_t GetSleepIdle() const;
  std::uint32_t GetSleepLowest() const;
  std::uint32_t GetSleepNormal() const;
  std::uint32_t GetInterruptSeconds() const;
  // ActionPercent of the work (or sleep) amount of the current priority
  // level (lowest at 0, normal at 2, idle otherwise). Work is at least 1;
  // sleep may be 0.
  std::uint32_t GetActionWork() const;
  std::uint32_t GetActionSleep() const;

  // Read at each call.
  // "_KLDClient_Resource_QuietEnable", default false.
  bool GetQuietEnable() const;
  // "_KLDClient_Resource_QuietStartTime": at most 5 characters; a longer or
  // absent value reads as empty.
  Stringy GetQuietStartTime() const;
  // "_KLDClient_Resource_QuietSeconds": 0..4294967295, default 0.
  std::uint32_t GetQuietSeconds() const;
  // "_KLDClient_Resource_EnableSideLineOptimization", default true: read at
  // the first call of the process only; later calls repeat that answer.
  bool GetEnableSideLineOptimization() const;

  static constexpr std::uint32_t GetMaxWork() { return 500; }
  static constexpr std::uint32_t GetMaxSleep() { return 3600000; }
  static constexpr std::uint32_t GetMaxSleepAdjust() { return 1000; }
  // Never ask before connecting.
  static constexpr std::uint32_t AskToConnect() { return 0; }
  static constexpr bool GetUseUrlMoniker() { return false; }

  // --- communication, command polling, relay selection, registration ----
  // Texts are read into 1024 bytes: a stored text of 1024 characters or more
  // reads as absent. Numbers outside their bounds are repaired to the
  // default (bounds and defaults beside each accessor).

  // Refreshes the cached proxy user, password, server and port from their
  // settings; true when any of them changed.
  bool RefreshCommunicationControls();
  // The cached proxy values; empty (0) when none.
  const Stringy& GetProxyUser() const;
  const Stringy& GetProxyPass() const;  // a secret: never logged
  const Stringy& GetProxyServer() const;
  std::uint16_t GetProxyPort() const;  // 0..65535, default 0

  bool ListenEnable() const;                             // default true
  bool GetCommandPollEnable() const;                     // default false
  std::uint32_t GetCommandPollIntervalSeconds() const;   // 60..31536000, 900
  void GetCertFile(Stringy& out) const;                  // empty when absent
  std::uint32_t GetRedirectionSourcePort() const;        // 0..65535, 0
  std::uint32_t GetRedirectionDestPort() const;          // 0..65535, 0
  bool GetSkipInternetActiveTest() const;                // default true
  std::uint32_t GetRelaySelectIntervalSeconds() const;          // 0..31536000, 21600
  std::uint32_t GetRelaySelectMinRetryIntervalSeconds() const;  // 0..31536000, 60
  std::uint32_t GetRelaySelectMaxRetryIntervalSeconds() const;  // 1..31536000, 7200
  std::uint8_t GetRelaySelectMaximumTTLToPing() const;          // 1..255, 255
  std::uint32_t GetRelaySelectPingDelayMicroSeconds() const;    // 0..1000000, 200
  std::uint32_t GetResistFailureIntervalSeconds() const;        // 0..21600, 600
  // Read again at each call into a kept text; empty when absent.
  const Stringy& GetRelayDomain();
  const Stringy& GetRelayMastheadName();
  bool GetRelayEnableAutomaticSelect() const;  // default false
  bool GetRelayControlData() const;            // default true
  // "__RelaySelect_Automatic": relay selection also rewrites the download
  // relay URLs. Default false.
  bool GetRelaySelectAutomatic() const;
  std::uint32_t GetMinRegisterAttemptDelaySeconds() const;  // 1..120, 30
  // 1..600, 120; never below the minimum delay.
  std::uint32_t GetMaxRegisterAttemptDelaySeconds() const;
  std::uint32_t GetRegisterAttemptCount() const;            // 1..10, 2
  std::uint32_t GetRegistrationIntervalSeconds() const;     // 0..82800, 21600
  bool RegisterWith51Relays() const;                        // default false

  // The UDP listen port: 6603 until a stored "ListenPort" below 65535 is
  // found; SetListenPort keeps and stores it.
  std::uint16_t ListenPort();
  bool SetListenPort(std::uint16_t port);

  // --- server paths, server URLs and the outcome of relay selection -------
  // Takes the action site URL's scheme, port and authority; NoAuthorityError
  // for a URL without an authority (scheme and port already taken).
  void SetDivadeVovoInfo(const URL& url);

  // The URLs the action site's masthead names.
  void SetRegistrationUrl(const Stringy& url);
  void SetReportUrl(const Stringy& url);
  void SetMirrorGatherUrl(const Stringy& url);
  void SetMirrorDownloadUrl(const Stringy& url);
  const Stringy& RegistrationUrl() const;
  const Stringy& ReportUrl() const;
  const Stringy& MirrorGatherUrl() const;
  const Stringy& MirrorDownloadUrl() const;

  // The relay that relay selection chose; ends in "/" unless empty.
  void SetRelayControlServer(const Stringy& server);
  const Stringy& RelayControlServer() const;

  // Outcomes of relay selection.
  // This computer serves itself.
  void SetConfigurationRoot();
  // The action site's own server.
  void SetConfigurationMain(bool controlViaLocal);
  // As main without control through a local relay, downloads not from the
  // control server.
  void SetConfigurationDownloadsOnly();
  // A relay that selection chose ("address:port").
  void SetConfiguration(bool controlViaLocal, const Stringy& relay);
  void SetDownloadsFromControlServer(bool on);
  bool GetDownloadsFromControlServer() const;

  // Server-side paths; the default when absent or 1024 characters or more.
  const Stringy& PathToRegistrationRelayCGI();  // "cgi-bin/rovuvever/clientregister.exe"
  const Stringy& PathToReportRelayCGI();        // "cgi-bin/rovuvever/PostResults.exe"
  const Stringy& PathToGatherRelayCGI();        // "cgi-bin/rovuvever/KLDGatherMirror.exe"
  const Stringy& PathToDownloadRelayUrl();      // "kdmirror/downloads"

  // Download relay URLs ("__RelayServer1", "__RelayServer2",
  // "_KLDClient_RelaySelect_FailoverRelay"): empty when absent; a stored
  // text of 1024 characters or more is replaced by the empty text. The
  // setters return whether the settings file was written.
  Stringy PrimaryDownloadRelayUrl();
  Stringy SecondaryDownloadRelayUrl();
  Stringy FailoverRelayUrl();
  bool SetPrimaryDownloadRelayUrl(const Stringy& url);
  bool SetSecondaryDownloadRelayUrl(const Stringy& url);
  bool SetFailoverRelayUrl(const Stringy& url);

  // Builds the registration URL for the current outcome, records the parent
  // relay in "__Relay_Control_Server1"/"2" and remembers the URL.
  void GetRegistrationUrl(Stringy& out);
  const Stringy& GetLastAttemptedRegistrationUrl() const;
  void BuildRegistrationUrl(Stringy& out);
  void BuildReportUrl(Stringy& out);
  // With a control server: its gather CGI + "?url=" + siteUrl; else the
  // mirror gather URL + "?url=" + siteUrl unless noMirror or no mirror is
  // named; else siteUrl. siteUrl is appended as it is, not encoded.
  void BuildGatherUrl(bool noMirror, ConstData siteUrl, Stringy& out);
  // scheme "://" relay, without a final "/".
  void BuildUploadParentRelay(Stringy& out);
  // Empty when downloads do not come from the control server.
  void BuildLocalDownloadRelayUrl(Stringy& out);
  // The maker's public support content site, built once.
  const URL& GetTechSupportSite();

  // "LastRegistrationServerVersion": empty when absent.
  Stringy GetRegistrationServerVersionString();
  bool SetRegistrationServerVersionString(const Stringy& version);

  // --- reports, gathering, downloads, actions, logs -----------------------
  std::uint32_t MinimumReportInterval() const;  // 0..3600, 15 s
  // The marker "__fullReportNeeded" in the global data folder, honoured and
  // made only while "_KLDClient_Report_FullReportEnable" (default true).
  // Making or removing it throws the file error that stops it.
  bool GetFullReportNeeded();
  void SetFullReportNeeded(bool needed);
  bool GetDownloadDirect() const;                          // default false
  bool GetDownloadDirectOnFail() const;                    // default false
  bool DownloadMirrorBypass() const;                       // default false
  std::uint32_t GetDownloadRetryMinutes() const;           // 0..480, 1
  std::uint32_t GetDownloadRetryLimit() const;             // 0..100, 6
  std::uint32_t GetDownloadChannelThreshold() const;       // 0..100000000, 500000
  std::uint32_t GetDownloadLimitBytesPerSecond() const;    // 0..4294967295, 0 (no limit)
  std::uint32_t GetDownloadInactivityTimeout() const;      // 0..4294967295, 300 s
  std::uint32_t GetUtilitiesCacheLimitMB() const;          // 0..4294967295, 10
  std::uint32_t GetDownloadsCacheLimitMB() const;          // 0..4294967295, 20
  // The setting's text; empty when 1024 characters or more; the computer id
  // as decimal text when absent.
  Stringy GetThrottleGroup() const;
  bool GetSkipVoluntaryOnForceShutdown() const;            // default false
  std::uint32_t GetPostponedActionRemindAutoPostponeSeconds() const;  // 0..21600, 120
  // Empty when absent; a stored text of 1024 characters or more is replaced
  // by the empty text.
  void GetActionReminderDialogTitle(Stringy& out) const;
  // True with the text when the setting exists; false, out unchanged, when
  // it is absent or does not fit 1023 characters.
  bool GetActionLocale(Stringy& out) const;
  bool GetActionLocaleEnable() const;                      // default false
  bool GetActionRemindTakeActionsNow() const;              // default false
  bool GetActionTaskbarIcon() const;                       // default false
  // The dialog program and the X display it is started on; the default when
  // the setting is absent or does not fit 1023 characters.
  Stringy GetActionUIProgram() const;                      // "/opt/KLDClient/bin/XKLDAgentUI"
  Stringy GetActionUIDisplay() const;                      // ":0.0"
  // The commands run through the shell to restart or shut down the computer.
  Stringy GetActionRestartCommand() const;                 // "/sbin/shutdown -r now"
  Stringy GetActionShutdownCommand() const;                // "/sbin/shutdown -h now"
  std::uint32_t GetLogDays() const;                        // 0..366, 10

  // State values, read without bounds.
  std::uint32_t GetReportSequenceNumber() const;  // default 1
  bool SetReportSequenceNumber(std::uint32_t number);
  Stringy GetCarbonCopyPath() const;               // empty when absent
  bool GatherManualOnly() const;                   // default false
  bool SetGatherManualOnly(bool manualOnly);
  bool GatherOnlyDuringUserPeriod() const;         // default false
  std::uint32_t GatherUserPeriodStart() const;     // default 21600 s after midnight
  std::uint32_t GatherUserPeriodEnd() const;       // default 79200
  std::uint32_t GetPostponedActionRemindIntervalSeconds() const;  // default 1800
  bool SetPostponedActionRemindIntervalSeconds(std::uint32_t seconds);

  // --- locations, state values and the action lock ------------------------
  // Read at each call; "/var/opt/KLDClient" and "/opt/KLDClient/KLDLib"
  // when absent. LogFileLocation keeps the location last set when absent.
  const FileLocation& StoragePath();
  const FileLocation& LibPath();
  const FileLocation& LogFileLocation();
  // "KLDClientActionMastheadPath"; when unset, a message on standard error
  // and the location last set.
  const FileLocation& ActionMasthead();
  // Copies the file over the action masthead (nothing when it is that file);
  // false when the copy fails.
  bool SetActionMasthead(const FileLocation& masthead);
  // "__revocations" in the global data folder.
  FileLocation GetRevocationLocation() const;

  std::uint32_t ComputerId() const;  // 0: none yet
  bool SetComputerId(std::uint32_t id);
  std::uint32_t GetRegistrationCount() const;
  bool SetRegistrationCount(std::uint32_t count);
  std::uint32_t GetActiveActionId() const;
  bool SetActiveActionId(std::uint32_t id);
  // Whole seconds; false when none is stored.
  bool GetLastRelaySelectTime(Instant& out) const;
  bool SetLastRelaySelectTime(const Instant& time);
  bool GetLastKnownClockShift(long long& out) const;
  bool SetLastKnownClockShift(const long long& shift);
  Stringy GetBootTime() const;  // empty when absent
  bool SetBootTime(const Stringy& text);
  Stringy GetActionPostponedBootTime() const;
  bool SetActionPostponedBootTime(const Stringy& text);
  // "_KLDClient_LastShutdown_Reason".
  bool SetShutdownReason(const char* reason);
  // The local time now and content, for a failed reset of the engine.
  bool SetRelevanceResetFailed(const char* content);

  // "client", "console" or "nobody" (any letter case); anything else is
  // nobody and stored as "nobody".
  void SetActionLockController(const char* text);
  ActionLockController GetActionLockController() const;
  // Sites exempt from the action lock (exact names).
  void SetActionLockOmitSite(const Stringy& site);
  void ResetActionLockOmit();
  bool GetActionLockOmitSite(const Stringy& site) const;
  void SetActionLockInitialMastheadValue(const Stringy& value);
  // expire 0: locked with no end; 1 microsecond: not locked; else locked
  // until then. Dated by effective: an older change is ignored (true).
  bool SetActionLockExpireDate(const Instant& expire, const Instant& effective);
  // False when no valid lock state is stored.
  bool GetActionLockExpireDate(Instant& out) const;
  // Stores the masthead's initial lock state, dated 0, when none is stored.
  void SetActionLockInitial(const Instant& now);
  void TransferOldActionLock();

private:
  OptionsManager();
  ~OptionsManager();
};
