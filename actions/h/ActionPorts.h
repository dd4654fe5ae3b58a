// ActionPorts: what running actions needs from outside the action manager
// and that tests must be able to replace: the clocks, the server date, the
// random numbers for distribution delays, the relay's download answer, the
// fresh relevance of one message, the clause guard, and the download
// machinery and the dialogs, which other parts of this subsystem provide.
//
// Install replaces the whole set (null: the defaults). The defaults use the
// real clock, the registration's server date, the relay query and the
// agent's download manager (ClientDownloadPort) and the real dialogs. In a
// set whose dialogs is null, actions that need them are not taken and
// nothing is written for them; the same holds for downloads in a set whose
// downloads is null. Main thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "ActionShellParser.h"
#include "FileLocation.h"
#include "Instant.h"
#include "Stopwatch.h"
#include "Stringy.h"

class ActionParameterTable;
class ActionProgressUI;
class ActionReminderUI;
class DownloadConfiguration;
class PreActionUI;
class DownloadList;
class GuardReceiverBase;
class MessageLocation;
class RestartPorts;
class Site;

// The download manager's side used by the state evaluation, the start and
// the completion of an action.
class ActionDownloadPort {
public:
  enum Status { NoJob, Busy, ConfigurationError, JobReady, JobFailed, JobInProgress, JobWaitingForRetry };

  virtual ~ActionDownloadPort() = default;
  // Hands the download settings to the job machinery.
  virtual void Configure() {}
  // retryMinutes: the configured retry interval in, the wait left out.
  virtual Status DownloadStatus(unsigned long actionId, const Stringy& siteFolderName, unsigned long& retryMinutes,
                                bool skipRetryWait) = 0;
  virtual Status ProcessJobRequest(unsigned long actionId, const Stringy& siteFolderName, const DownloadList& list,
                                   const DownloadConfiguration& configuration, bool countRetries) = 0;
  virtual void Cancel(unsigned long actionId, const Stringy& siteFolderName) = 0;
  // False when the files could not be moved into place.
  virtual bool MoveFiles(unsigned long actionId, const Stringy& siteFolderName, const FileLocation& target,
                         const DownloadList& list) = 0;
  virtual void AddOrTouchFile(const FileLocation& file, bool utility, const Stringy& hashValue,
                              const Stringy& hashType) = 0;
  // The download pre-pass over an action script: fills the list; its
  // "parameter" lines go into the table and decide its conditions.
  virtual void BuildMirrorDownloadList(const char* script, unsigned long length, ActionParameterTable* parameters,
                                       DownloadList& list) = 0;
};

// Makes the dialogs the action manager opens and then owns: the real ones
// (they start the dialog program of the settings) unless a test makes its
// own.
class ActionDialogPort {
public:
  virtual ~ActionDialogPort() = default;
  static ActionDialogPort& Real();
  virtual std::unique_ptr<PreActionUI> MakePreAction(unsigned long actionId, const char* message,
                                                     const char* previewText, bool allowCancel, bool showPreview,
                                                     unsigned long postponeSeconds,
                                                     unsigned long remindIntervalSeconds, const char* title,
                                                     unsigned long autoRunSeconds, bool useDelay,
                                                     ActionShellParser::CommandType commandType,
                                                     unsigned long maximumRemindSeconds);
  virtual std::unique_ptr<ActionProgressUI> MakeProgress(const char* title, const char* message,
                                                         unsigned long groupId);
  virtual std::unique_ptr<ActionReminderUI> MakeReminder(unsigned long autoSeconds,
                                                         unsigned long remindIntervalSeconds, const Stringy& title);
};

class ActionPorts {
public:
  virtual ~ActionPorts() = default;

  static ActionPorts& The();
  // Null goes back to the defaults. The object must outlive its use.
  static void Install(ActionPorts* ports);
  // The restart ports of the defaults (the agent's), none until given.
  static void InstallAgentRestarts(RestartPorts* restarts);

  // The local clock.
  virtual Instant Now();
  // The time a scan's stopwatch shows.
  virtual TimeInterval Elapsed(const Stopwatch& watch);
  // The server's time as the agent sees it.
  virtual Instant ServerDate();
  // A random number for the distribution delay of an action of site.
  virtual unsigned long RandomNumber(const Site* site);
  // The relay's answer whether an action's downloads are there; it sets the
  // configuration's source.
  virtual bool RelayDownloadsAvailable(std::uint32_t actionId, DownloadConfiguration& configuration);
  // Evaluates the message's relevance now and stores it; false when its
  // content is not multipart/related.
  virtual bool RelevantMessage(unsigned long index, MessageLocation& location);
  // The same for a group leader: false when its content is not
  // multipart/digest.
  virtual bool RelevantGroupMessage(unsigned long index, MessageLocation& location);
  // The guard that tests the "activate-when" clauses; null: the engine's.
  virtual GuardReceiverBase* ClauseGuard();
  // The agent's action masthead, whose keys authorize signed actions.
  virtual FileLocation ActionMasthead();
  // Evaluates one message of a site again, and drops the evaluation's
  // caches.
  virtual void EvaluateRemedonRelevance(const Site* site, unsigned long messageId);
  virtual void ClearEvaluationCaches();

  ActionDownloadPort* downloads = nullptr;
  ActionDialogPort* dialogs = nullptr;
  // What carries out a pending restart or shutdown; null: nothing is run
  // and the request stays pending. The agent installs the real one.
  RestartPorts* restarts = nullptr;
};

// The download port over ClientDownloadManager::The() and the download
// pre-pass with the action's parameters (ClientMirrorDownloadActionParser).
class ClientDownloadPort : public ActionDownloadPort {
public:
  static ClientDownloadPort& The();

  void Configure() override;
  Status DownloadStatus(unsigned long actionId, const Stringy& siteFolderName, unsigned long& retryMinutes,
                        bool skipRetryWait) override;
  Status ProcessJobRequest(unsigned long actionId, const Stringy& siteFolderName, const DownloadList& list,
                           const DownloadConfiguration& configuration, bool countRetries) override;
  void Cancel(unsigned long actionId, const Stringy& siteFolderName) override;
  bool MoveFiles(unsigned long actionId, const Stringy& siteFolderName, const FileLocation& target,
                 const DownloadList& list) override;
  void AddOrTouchFile(const FileLocation& file, bool utility, const Stringy& hashValue,
                      const Stringy& hashType) override;
  void BuildMirrorDownloadList(const char* script, unsigned long length, ActionParameterTable* parameters,
                               DownloadList& list) override;
};
