/*
 * Connects the action code to the clock, the relay, the downloads, the dialogs and the relevance
 * evaluation of the running agent. Callers go through ActionPorts::The, which gives the installed
 * set or else the default one. Most methods pass the call on and convert types where the two sides
 * differ. ClientDownloadPort does this for the download manager, and ActionDialogPort makes the
 * windows. The restart port starts out separately, as it has to be handed in through
 * InstallAgentRestarts.
 */
#include "ActionPorts.h"

#include <random>

#include "ActionReminderUI.h"
#include "ActionUI.h"
#include "AdviceList.h"
#include "AdvicePool.h"
#include "ClientDownloadManager.h"
#include "ContentEvaluationTimer.h"
#include "DownloadConfiguration.h"
#include "JobThread.h"
#include "MirrorDownloadActionParser.h"
#include "OptionsManager.h"
#include "OptionsState.h"
#include "RegistrationManager.h"
#include "RelayQueries.h"
#include "RelevantMessage.h"

namespace {

struct AgentPorts : ActionPorts {
  // Both ports are static objects inside functions, made on first use, so this constructor may run
  // during static initialisation in any order.
  AgentPorts() {
    downloads = &ClientDownloadPort::The();
    dialogs = &ActionDialogPort::Real();
  }
};

AgentPorts defaults;
// Null stands for the default set.
ActionPorts* installed = nullptr;

// Maps by name, so the two enums need not share their numbers. A value outside the list counts as
// Busy.
ActionDownloadPort::Status FromManager(DownloadManager::Status status) {
  switch (status) {
    case DownloadManager::Busy: return ActionDownloadPort::Busy;
    case DownloadManager::ConfigurationError: return ActionDownloadPort::ConfigurationError;
    case DownloadManager::JobReady: return ActionDownloadPort::JobReady;
    case DownloadManager::JobFailed: return ActionDownloadPort::JobFailed;
    case DownloadManager::JobInProgress: return ActionDownloadPort::JobInProgress;
    case DownloadManager::NoJob: return ActionDownloadPort::NoJob;
    case DownloadManager::JobWaitingForRetry: return ActionDownloadPort::JobWaitingForRetry;
  }
  return ActionDownloadPort::Busy;
}

}  // namespace

ActionPorts& ActionPorts::The() { return installed ? *installed : defaults; }

// The pointer is kept without ownership: the caller must keep the object alive until another one
// is installed. Null brings the default set back.
void ActionPorts::Install(ActionPorts* ports) { installed = ports; }

// Changes the default set even while another one is installed; the installed one keeps its own
// restart port.
void ActionPorts::InstallAgentRestarts(RestartPorts* restarts) { defaults.restarts = restarts; }

Instant ActionPorts::Now() { return Instant::Now(); }

TimeInterval ActionPorts::Elapsed(const Stopwatch& watch) { return watch.ElapsedTime(); }

Instant ActionPorts::ServerDate() { return RegistrationManager::The().GetApparentServerDate(); }

unsigned long ActionPorts::RandomNumber(const Site*) {
  // One generator serves all callers and is seeded once, on the first call. Its numbers run from 1
  // to 2147483646, so 0 does not occur. The site has no influence on them.
  static std::minstd_rand generator{std::random_device{}()};
  return static_cast<unsigned long>(generator());
}

bool ActionPorts::RelayDownloadsAvailable(std::uint32_t actionId, DownloadConfiguration& configuration) {
  return DownloadsAvailable(actionId, configuration);
}

ActionDialogPort& ActionDialogPort::Real() {
  static ActionDialogPort real;
  return real;
}

std::unique_ptr<PreActionUI> ActionDialogPort::MakePreAction(
    unsigned long actionId, const char* message, const char* previewText, bool allowCancel, bool showPreview,
    unsigned long postponeSeconds, unsigned long remindIntervalSeconds, const char* title,
    unsigned long autoRunSeconds, bool useDelay, ActionShellParser::CommandType commandType,
    unsigned long maximumRemindSeconds) {
  // The caller owns the window; TakeSingleAction keeps it in m_preAction.
  return std::make_unique<PreActionUI>(actionId, message, previewText, allowCancel, showPreview, postponeSeconds,
                                       remindIntervalSeconds, title, autoRunSeconds, useDelay, commandType,
                                       maximumRemindSeconds);
}

std::unique_ptr<ActionProgressUI> ActionDialogPort::MakeProgress(const char* title, const char* message,
                                                                 unsigned long groupId) {
  return std::make_unique<ActionProgressUI>(title, message, groupId);
}

std::unique_ptr<ActionReminderUI> ActionDialogPort::MakeReminder(unsigned long autoSeconds,
                                                                 unsigned long remindIntervalSeconds,
                                                                 const Stringy& title) {
  return std::make_unique<ActionReminderUI>(autoSeconds, remindIntervalSeconds, title);
}

namespace {

bool EvaluateAndStore(unsigned long index, MessageLocation& location, MIMEType::Type wanted) {
  ::RelevantMessage message(index, location);
  // A message of another type leaves the stored relevance untouched, and the false tells the
  // caller that nothing was updated.
  if (message.type != wanted) return false;
  AdviceList::TheAdviceList().UpdateRelevance(location, index, message.result, message.targeted, message.failed,
                                              message.expired);
  return true;
}

}  // namespace

bool ActionPorts::RelevantMessage(unsigned long index, MessageLocation& location) {
  // Single actions are multipart/related messages and groups are multipart/digest. Calling the
  // wrong one of these two methods returns false and stores nothing.
  return EvaluateAndStore(index, location, MIMEType::cMultipartRelated);
}

bool ActionPorts::RelevantGroupMessage(unsigned long index, MessageLocation& location) {
  return EvaluateAndStore(index, location, MIMEType::cMultipartDigest);
}

// The default set has no guard to offer, so callers must be ready for null.
GuardReceiverBase* ActionPorts::ClauseGuard() { return nullptr; }

void ActionPorts::EvaluateRemedonRelevance(const Site* site, unsigned long messageId) {
  // Without a site or an advice list there is nothing to evaluate, and the call does nothing.
  if (site && AdviceList::Exists()) AdviceList::TheAdviceList().EvaluateRemedonRelevance(site, messageId);
}

void ActionPorts::ClearEvaluationCaches() {
  if (AdvicePool::Exists()) AdvicePool::TheAdvicePool().ClearCaches();
}

FileLocation ActionPorts::ActionMasthead() { return OptionsManager::The().ActionMasthead(); }

ClientDownloadPort& ClientDownloadPort::The() {
  static ClientDownloadPort port;
  return port;
}

// Copies the download options into the static settings of DownloadManager and JobThread. The
// options are read at the time of the call, so a later change reaches the jobs when this is called
// again.
void ClientDownloadPort::Configure() {
  const OptionsManager& options = OptionsManager::The();
  DownloadManager::SetThinPipeThreshHold(options.GetDownloadChannelThreshold());
  JobThread::SetMaxRetries(options.GetDownloadRetryLimit());
  JobThread::SetRetryIntervalMinutes(options.GetDownloadRetryMinutes());
  JobThread::SetDownloadLimitBytesPerSecond(options.GetDownloadLimitBytesPerSecond());
  JobThread::SetThrottleGroup(options.GetThrottleGroup());
  JobThread::SetDownloadInactivityTimeout(options.GetDownloadInactivityTimeout());
  // Read here, on the main thread, so the job threads never read settings.
  JobThread::SetDebugOutPath(options::SettingTextOrEmpty("_KLDClient_JobThread_DebugOutPath"));
}

ActionDownloadPort::Status ClientDownloadPort::DownloadStatus(unsigned long actionId, const Stringy& siteFolderName,
                                                              unsigned long& retryMinutes, bool skipRetryWait) {
  // The manager writes the minutes until the retry through the reference; just the status needs
  // converting.
  return FromManager(ClientDownloadManager::The().DownloadStatus(actionId, siteFolderName, retryMinutes, skipRetryWait));
}

ActionDownloadPort::Status ClientDownloadPort::ProcessJobRequest(unsigned long actionId, const Stringy& siteFolderName,
                                                                 const DownloadList& list,
                                                                 const DownloadConfiguration& configuration,
                                                                 bool countRetries) {
  // The result is the manager's status put into the port's own enum, so callers do not depend on
  // the manager's type.
  return FromManager(
      ClientDownloadManager::The().ProcessJobRequest(actionId, siteFolderName, list, configuration, countRetries));
}

void ClientDownloadPort::Cancel(unsigned long actionId, const Stringy& siteFolderName) {
  ClientDownloadManager::The().Cancel(actionId, siteFolderName);
}

bool ClientDownloadPort::MoveFiles(unsigned long actionId, const Stringy& siteFolderName, const FileLocation& target,
                                   const DownloadList& list) {
  // TakeSingleAction treats false as a failed job: it cancels the job and throws.
  return ClientDownloadManager::The().MoveFiles(actionId, siteFolderName, target, list);
}

void ClientDownloadPort::AddOrTouchFile(const FileLocation& file, bool utility, const Stringy& hashValue,
                                        const Stringy& hashType) {
  ClientDownloadManager::The().AddOrTouchFile(file, utility, hashValue, hashType);
}

void ClientDownloadPort::BuildMirrorDownloadList(const char* script, unsigned long length,
                                                 ActionParameterTable* parameters, DownloadList& list) {
  // The parser gets the action's parameter table, which may hold values that the script's lines
  // refer to.
  ClientMirrorDownloadActionParser parser(parameters);
  WinVersion minimumVersion;
  // A length of 0 gives an empty text without reading the script pointer, so an action without a
  // script may pass null. The list goes back to the caller, the version does not.
  parser.BuildMirrorDownloadList(length ? Stringy(ConstData(script, length)) : Stringy(), list, minimumVersion);
}
