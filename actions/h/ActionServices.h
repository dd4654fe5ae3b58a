// ActionServices: what the action commands need from the agent core, the
// content store and the evaluation, which sit beside or above this library.
//
// The agent frame installs its implementation at start-up (Install); until
// one is installed every call takes the default below: the agent core's own
// service where this library can reach it (settings, options, control), and
// otherwise a quiet answer, so the commands can run in programs without an
// agent (the tests install a recording one).
// Main thread only, except DebugLog and GetStopRequestFromThread, which the
// command threads also call.
#pragma once

#include <cstdint>

#include "Stringy.h"

class FileLocation;
class Site;

class ActionServices {
public:
  virtual ~ActionServices() = default;

  static ActionServices& The();
  // Null goes back to the defaults. The object must outlive its use.
  static void Install(ActionServices* services);

  // A client-log entry under the site (none: without a site). Default: none.
  virtual void MakeLogEntry(const Site* site, const char* text);
  // A debug-log line. Default: none.
  virtual void DebugLog(const char* text);
  // The message id of the advice list entry at index. Default: the advice
  // list's, 0 without a list or an entry there.
  virtual std::uint32_t MessageIdAt(unsigned long index);
  // Sets the action-state bit 0x02 (waiting for a restart) in the notation
  // of the message at index when it is not set; throws when the notation
  // cannot be read or written. Default: the advice list entry's notation
  // (throws without an entry there).
  virtual void MarkWaitingForRestart(unsigned long index);
  // The relevance context of one message of a site, opened and closed around
  // every substitution (nested pairs allowed). Default: NewEvaluationContext
  // for the site's map and the index, not a relevance evaluation.
  virtual void EnterEvaluationContext(Site* site, unsigned long index);
  virtual void LeaveEvaluationContext();
  // A boolean client setting. Default: the given default.
  virtual bool GetSettingValueBoolean(const char* name, bool defaultValue);
  // An interruptible sleep and the stop request. Default: plain sleep, no stop.
  virtual void Sleep(unsigned long milliseconds);
  virtual bool GetStopRequest();
  virtual void SaveChangedSites();
  // The stored boot-time text, empty when none; SetBootTime(null) removes it.
  virtual Stringy GetBootTime();
  virtual void SetBootTime(const char* text);
  // Seconds since 1970 at which the computer booted, 0 when unknown.
  virtual long BootSecondsSince1970();
  // Forces a registration that renews the server time. Default: nothing,
  // true (the frame installs the registration's).
  virtual bool SyncToServerTime();

  // The settings store with effective dates, keys below the settings root.
  // Default: the agent core's SettingsManager.
  virtual bool SetSetting(const char* key, const char* value, const char* effectiveDate);
  virtual bool DeleteSetting(const char* key, const char* effectiveDate);
  virtual void ResetSettingsEffectiveDates(const char* prefix);
  virtual void ResetSettings(const char* prefix);
  // Whether the action lock is controlled from the console. Default: the
  // agent's options.
  virtual bool ActionLockIsConsoleControlled();
  // Agent control and options. Default: the agent core's.
  virtual void ForceRelaySelect();
  virtual std::uint32_t ComputerId();
  virtual void EnableGathering();  // gather-manual-only off, gather of all sites
  virtual void SetGatherSelectedPending();
  virtual bool IsUnregistered();  // default: true (the frame installs the agent's state)
  virtual bool GetStopRequestFromThread();  // any thread; default: the agent's stop request
  // The download's transfer values from the options: the rate limit, the
  // throttle group and the proxy data.
  virtual std::uint32_t DownloadLimitBytesPerSecond();
  virtual Stringy ThrottleGroup();
  virtual void ProxyData(Stringy& user, Stringy& password, Stringy& server, std::uint16_t& port);
  // The download outcome lines of the client log. Default: the agent's.
  virtual void DownloadSuccess(const char* status, const char* url);
  virtual void DownloadError(const char* status, const char* url);

  // Reports and registration: the frame installs the agent's, which also
  // needs the registration state and the client log it keeps. Default:
  // nothing.
  virtual void SetForceColumnUpdate();
  virtual void ResolveOperatorSites();
  virtual void ResolveCustomSites();
  // Null on success, else the reason. Default: the archive manager's.
  virtual const char* ArchiveNow(std::uint32_t computerId);
  // Extracts the archive into folder; throws on an error. Default: the
  // archive reader.
  virtual void ExtractArchive(const FileLocation& archive, const FileLocation& folder);

  // Sites and modules (the frame's). Defaults: no site, nothing done.
  virtual Site* AddSiteFromMasthead(const FileLocation& masthead);
  // Writes the closing report of a site that is being removed and its
  // client-log entry.
  virtual void SiteUnsubscribing(Site& site);
  // The master action site, null without one.
  virtual Site* ActionSite();
  // Stores the pending ForceRefresh command with the action site's version.
  virtual void SetForceRefreshCommand(Site& actionSite);
  virtual bool IsCompatibleInspector(const FileLocation& library, Stringy& moduleName);
  virtual bool UnloadInspectors();
  virtual bool LoadInspectors();
  // Stages a new inspector library; true when it was staged, under
  // stagedName. Default: NewModule (ModuleFile.h).
  virtual bool NewModule(const FileLocation& file, const FileLocation& stageFolder, const FileLocation& temporary,
                         Stringy& stagedName);
  // Marks every content file of the site for a new evaluation: the reset of
  // its evaluation period, and no side-lined fingerprints left. Default:
  // that, on the site's content files.
  virtual void ReEvaluateSite(Site& site);
};
