/*
 * Decides when the client sends a report, builds it and does the bookkeeping once it is accepted.
 * DoWork lets pending or forced work through, and SendChangesOnce makes its own checks, fills one
 * ReportFile in stages (deleted-message stores, state lines, action results, property answers) and
 * posts it. Result files and the sequence number move on after acceptance, so a failed post leaves
 * them for the next attempt. The flags, the retry timer and the first-failure time carry state
 * between attempts. Deleted sites and actions come in through the Notify methods, which leave a
 * fragment for a later report or remove stored results.
 */
#include "ReportManager.h"

#include <cstring>
#include <string>

#include "AdviceList.h"
#include "AnalysisRuns.h"
#include "AdvicePool.h"
#include "ClientMeasureLogger.h"
#include "Configuration.h"
#include "ControlManager.h"
#include "EMsg.h"
#include "FileErrors.h"
#include "FileItem.h"
#include "FileLoop.h"
#include "FileUtilities.h"
#include "Log.h"
#include "MessageFile.h"
#include "MessageLocation.h"
#include "Notation.h"
#include "NotationFile.h"
#include "OptionsManager.h"
#include "OptionsState.h"
#include "ProcessTable.h"
#include "PropertyManager.h"
#include "RegistrationManager.h"
#include "RelevantMessage.h"
#include "RemedonType.h"
#include "ReportFile.h"
#include "ReportPost.h"
#include "Site.h"
#include "StoragePath.h"

std::int64_t (*ReportManager::s_now)() = nullptr;
void (*ReportManager::s_prepareForReport)() = nullptr;

namespace {

using notationtype::kAny;
using notationtype::kNewAnalysis;
using notationtype::kOldAnalysis;
using notationtype::kSingleAction;
using notationtype::kTemplate;

std::uint32_t MinimumInterval() { return options::ReadNumber("_KLDClient_Report_MinimumInterval", 0, 3600, 15); }
std::uint32_t ResistInterval() { return OptionsManager::The().GetResistFailureIntervalSeconds(); }
// Counts in millionths of a second, widened to 64 bits before multiplying; in 32 bits, 4295
// seconds would already overflow.
TimeInterval Seconds(std::uint32_t seconds) { return TimeInterval(std::int64_t{seconds} * 1000000); }

ConfigurationNumber LastActiveActionId() {
  return ConfigurationNumber(ConfigurationKey, "CorvaneClient", "GlobalOptions", "LastActiveActionId", 0);
}

bool Exists(const FileLocation& location) {
  FileItem item;
  return item.TryToGet(location) && item.IsFile();
}

// The header site of a message's lines: the action site for action and
// custom sites, else the site itself.
const Site* HeaderSite(const Site* site, const Site* actionSite) {
  if (site && actionSite && (site->IsAnyDivadeVovo() || site->IsCustomSite())) return actionSite;
  return site;
}

std::uint8_t TypeOf(const MessageLocation& location) { return DetermineRemedonType(location); }

// Ends with a ".usd", ".qtp" or ".qid" and starts with "__".
bool SideFile(const char* name, const char* extension) {
  const std::size_t length = std::strlen(name), extensionLength = std::strlen(extension);
  // The length test keeps the prefix and the extension from overlapping and the pointer below
  // inside the name: "__.qtp" with 6 characters just passes, "_.qtp" with 5 doesn't.
  return length >= 2 + extensionLength && std::strncmp(name, "__", 2) == 0 &&
         std::strcmp(name + length - extensionLength, extension) == 0;
}

// Swaps the last four characters, so "__12.qtp" gives "__12.qid". The path must end in a dot and
// three characters, which the callers have checked with SideFile.
FileLocation Partner(const FileLocation& file, const char* extension) {
  std::string path = file.FullPathName();
  path.replace(path.size() - 4, 4, extension);
  return FileLocation(path.c_str());
}

void LogEntry(const std::string& text) {
  try {
    Log::MakeEntry(text.c_str());
  } catch (...) {
  }
}

// Inside a stage's handler: a file error is logged by its class name and
// goes on as a FileIOError; any other error goes on as it is.
[[noreturn]] void StageFailed(const char* logPrefix, const char* debugLine) {
  const char* name = nullptr;
  try {
    name = FileErrorMessage::GetErrorMessage();
  } catch (...) {
  }
  if (name) LogEntry(std::string(logPrefix) + name);
  EMsg::DebugMessage(debugLine);
  if (name) throw FileIOError();
  // Rethrows the stage's own exception, since the inner handler has ended by now. With no
  // exception in flight this would terminate the program, so call this function from a catch block
  // only.
  throw;
}

}  // namespace

// Gives the first master site, or null when there is none; a report is then built without the
// action files and property answers.
Site* ReportActionSite() {
  for (Site* site = Site::list; site; site = site->GetNext()) {
    if (site->IsMasterDivadeVovo()) return site;
  }
  return nullptr;
}

ReportManager& ReportManager::The() {
  static ReportManager manager;
  return manager;
}

ReportManager::~ReportManager() {
  try {
    EMsg::DebugMessage("ReportManager destructor");
  } catch (...) {
  }
}

Instant ReportManager::Now() { return s_now ? Instant(s_now()) : Instant::Now(); }

void ReportManager::ResetForTests() {
  m_reportPending = m_forceReport = m_refreshPending = false;
  m_allProperties = m_ignorePropertySchedules = m_forceColumnUpdate = false;
  m_lastReportTime = m_lastDoWorkReport = Instant(0);
  m_firstFailureTime = Instant::Smallest();
  m_retryTimer.reset();
}

// Asks for a full report by marking each message file and setting the flags. The option is set as
// well because SendChangesOnce reads it at its start and calls this again while it is on.
void ReportManager::SetRefreshPending() {
  for (Site* site = Site::list; site; site = site->GetNext()) {
    for (MessageFile* file = site->FirstMessageFile(); file; file = file->GetNext()) file->SetFullReport(true);
  }
  m_forceColumnUpdate = m_allProperties = m_refreshPending = true;
  OptionsManager::The().SetFullReportNeeded(true);
}

void ReportManager::MarkAllUserNotify(bool value) {
  if (!AdviceList::Exists()) return;
  AdviceList& list = AdviceList::TheAdviceList();
  for (std::uint32_t i = 0; i < list.Count(); ++i) list.SetUserNotify(i, value);
}

void ReportManager::DoWork(ClientMeasureLogger& logger, AuthenticationHandler& authentication) {
  if (!m_reportPending && !m_forceReport) return;
  const Instant now = Now();
  // With an interval of 15 seconds and a last run at second 100, second 115 is still too early and
  // 116 is due. A clock set back to before the last run also lets the report through, as waiting
  // for the old time could take very long.
  if (m_forceReport || now < m_lastDoWorkReport || m_lastDoWorkReport + Seconds(MinimumInterval()) < now) {
    SendChanges(logger, authentication);
    // Set whatever the outcome, so a refused or failed attempt also waits out the interval.
    m_lastDoWorkReport = now;
  }
}

bool ReportManager::SendChanges(ClientMeasureLogger& logger, AuthenticationHandler& authentication) {
  return SendChangesOnce(logger, authentication);
}

bool ReportManager::SendAll(ClientMeasureLogger& logger, AuthenticationHandler& authentication) {
  SetRefreshPending();
  return SendChanges(logger, authentication);
}

// Creates the timer on first use and hands out a pointer that m_retryTimer keeps owning.
// Afterwards the two intervals are read again when more than an hour has passed or the clock went
// back, and the existing timer is adjusted rather than replaced.
RetryTimer* ReportManager::GetReportRetryTimer() {
  const Instant now = Now();
  if (!m_retryTimer) {
    m_timerMinimum = MinimumInterval();
    m_timerResist = ResistInterval();
    m_retryTimer = std::make_unique<RetryTimer>(Seconds(m_timerMinimum), Seconds(m_timerResist),
                                                Seconds(m_timerMinimum), Instant::Smallest(), Instant::Smallest());
    m_timerChecked = now;
    return m_retryTimer.get();
  }
  if (!(now < m_timerChecked) && !(m_timerChecked + Seconds(3600) < now)) return m_retryTimer.get();
  const std::uint32_t minimum = MinimumInterval(), resist = ResistInterval();
  if (minimum != m_timerMinimum || resist != m_timerResist) {
    m_timerMinimum = minimum;
    m_timerResist = resist;
    m_retryTimer->SetRetryTimes(Seconds(minimum), Seconds(resist), Seconds(minimum));
  }
  m_timerChecked = now;
  return m_retryTimer.get();
}

// Decides whether a message gets a line. In a full report, one that isn't relevant is left out
// when its DateFalse is zero; otherwise the user mark is required. On the action site the type
// then decides: single actions and old analyses get no line, templates go out when m_activations
// is set and new analyses when it isn't.
bool ReportManager::ReportThisRemedon(bool reportAll, MessageLocation& location) {
  const MessageFlags flags = location.GetFlags();
  if (reportAll) {
    if (!(flags & messageflags::kRelevant)) {
      NotationReference notation(location);
      if (notation->DateFalse().Microseconds() == 0) return false;
    }
  } else if (!(flags & messageflags::kUserNotify)) {
    return false;
  }
  const Site* site = location.GetSite();
  if (!site || !site->IsActionSite()) return true;
  const std::uint8_t type = TypeOf(location);
  if (type & kNewAnalysis) return !m_activations;
  if (type & kTemplate) return m_activations;
  if (type & (kSingleAction | kOldAnalysis)) return false;
  return true;
}

// Judges from the notation alone, since the message file is missing or has changed. On the action
// site, a message without a stored type gets no line.
bool ReportManager::ReportThisProblematicRemedon(const Site* site, Notation& notation) {
  if (!(notation.Flags() & messageflags::kRelevant) && notation.DateFalse().Microseconds() == 0) return false;
  if (!site || !site->IsActionSite()) return true;
  const std::uint8_t type = notation.StateByte() & kAny;
  if (type == 0) return false;
  if (type & kNewAnalysis) return true;
  if (type & kTemplate) return m_activations;
  if (type & (kSingleAction | kOldAnalysis)) return false;
  return true;
}

// Reports messages whose file is missing or changed, using their notations. An error is logged and
// ends just this site's turn, so the other sites still get their lines. The caller passes in its
// own last header, which avoids a second one while the site stays the same.
void ReportManager::AddProblematicFiles(Site* site, const Site** lastHeaderSite, ReportFile& report) {
  const Site* actionSite = ReportActionSite();
  try {
    for (MessageFile* file = site->FirstMessageFile(); file; file = file->GetNext()) {
      if (file->GetSideLined() || !(file->GetFileMissing() || file->FileChanged())) continue;
      NotationFile& notations = file->GetNotationFile();
      // A range of 1 to 0 holds nothing, so the first group is a leader. With 10 to 20 covered, a
      // group of 12 to 14 lies inside and isn't one, while 30 to 40 is and becomes the new range.
      // An outer group must therefore come before its parts.
      std::uint32_t coveredStart = 1, coveredEnd = 0;  // empty
      for (std::uint32_t i = 0; i < notations.RecordCount(); ++i) {
        Notation notation;
        notations.Read(notation, i);
        const PersistentMessageLocationData& data = notation.LocationData();
        bool leader = false;
        if (data.flags & messageflags::kMultiActionGroup) {
          const bool inside = coveredStart <= coveredEnd && coveredStart <= data.rangeStart &&
                              data.rangeEnd <= coveredEnd;
          if (!inside) {
            leader = true;
            coveredStart = data.rangeStart;
            coveredEnd = data.rangeEnd;
          }
        }
        if (!leader && !(data.flags & messageflags::kLeaf)) continue;
        if (!ReportThisProblematicRemedon(site, notation)) continue;
        const Site* header = site->IsAnyDivadeVovo() && actionSite ? actionSite : site;
        if (header != *lastHeaderSite) {
          report.AddSiteHeader(header);
          *lastHeaderSite = header;
        }
        report.AddRemedonStateAbsolute(notation.MessageId(), (data.flags & messageflags::kRelevant) != 0);
        // The count tells AddStateLines that lines were written for this site, even if an error
        // cut the work short.
        ++m_problematicLines;
      }
    }
  } catch (...) {
    const char* name = nullptr;
    try {
      name = FileErrorMessage::GetErrorMessage();
    } catch (...) {
    }
    if (name) LogEntry(std::string("Error building report: ") + name);
  }
}

// Goes site by site so that the lines of a site stay together; neighbouring sites that go under
// the action site share one section. Without an advice list, just the missing or changed files are
// reported.
void ReportManager::AddStateLines(ReportFile& report, bool) {
  const Site* actionSite = ReportActionSite();
  const Site* lastHeader = nullptr;
  const std::uint32_t lastActive = LastActiveActionId().Get();
  AdviceList* list = AdviceList::Exists() ? &AdviceList::TheAdviceList() : nullptr;
  for (Site* site = Site::list; site; site = site->GetNext()) {
    bool wrote = false;
    bool holdsLastActive = false;
    for (std::uint32_t i = 0; list && i < list->Count(); ++i) {
      MessageLocation& location = list->At(i);
      if (location.GetSite() != site || !list->IsLeafOrGroupLeader(location, i)) continue;
      if (lastActive != 0 && site->IsActionSite() && location.GetMessageId() == lastActive) holdsLastActive = true;
      const bool full = location.GetMessageFile().GetFullReport();
      if (!ReportThisRemedon(full, location)) continue;
      const Site* header = HeaderSite(site, actionSite);
      if (header != lastHeader) {
        report.AddSiteHeader(header);
        lastHeader = header;
      }
      // A message with the user mark is written as a change even in a full report; the rest of a
      // full report states how things are.
      if (!full || (location.GetFlags() & messageflags::kUserNotify)) {
        report.AddRemedonStateDiff(location);
      } else {
        report.AddRemedonStateAbsolute(location);
      }
      wrote = true;
    }
    const std::uint32_t before = m_problematicLines;
    AddProblematicFiles(site, &lastHeader, report);
    wrote = wrote || before != m_problematicLines;
    if (wrote || site->IsDirty()) {
      site->Save();
      // Cleared only after the site has been saved; if saving throws, the id stays and is looked
      // for again next time.
      if (holdsLastActive) LastActiveActionId().Set(0);
    }
  }
}

// Takes two passes over the folder. The .usd fragments bring their own section marks and go first,
// since one placed among the results would end the question section. The results then share one
// header, written when the first file is found.
void ReportManager::AddActionSiteFiles(ReportFile& report, const Site& actionSite) {
  bool questionHeader = false;
  auto header = [&] {
    if (!questionHeader) report.AddQuestionResultsHeader(&actionSite, true);
    questionHeader = true;
  };
  for (FileLoop loop(actionSite.GetLocalFolder()); loop.Unfinished(); ++loop) {
    if (!loop.Item().IsFile()) continue;
    const char* name = loop.Location().Name();
    if (SideFile(name, ".usd")) report.AddFile(loop.Location());
  }
  for (FileLoop loop(actionSite.GetLocalFolder()); loop.Unfinished(); ++loop) {
    if (!loop.Item().IsFile()) continue;
    const char* name = loop.Location().Name();
    if (SideFile(name, ".qtp")) {
      header();
      if (m_refreshPending) {
        report.AddFile(loop.Location());
      } else {
        report.AddQuestionResultsDifferences(loop.Location(), Partner(loop.Location(), ".qid"), nullptr);
      }
    } else if (m_refreshPending && SideFile(name, ".qid") && !Exists(Partner(loop.Location(), ".qtp"))) {
      // No newer results are waiting, so a full report repeats the accepted ones. Beside a .qtp
      // file the .qid file is skipped, as the newer results go out instead.
      header();
      report.AddFile(loop.Location());
    }
  }
}

void ReportManager::AcceptedBookkeeping(const Site* actionSite) {
  if (AdviceList::Exists()) {
    AdviceList& list = AdviceList::TheAdviceList();
    for (std::uint32_t i = 0; i < list.Count(); ++i) {
      MessageLocation& location = list.At(i);
      if (!(location.GetFlags() & messageflags::kUserNotify)) continue;
      if (TypeOf(location) == kSingleAction) continue;  // single actions keep their mark
      list.SetUserNotify(i, false);
    }
  }
  for (Site* site = Site::list; site; site = site->GetNext()) {
    FileUtilities::ForceNonexistence(StoragePath::GetSiteDeletedStoreLocation(site->GetName()));
    for (MessageFile* file = site->FirstMessageFile(); file; file = file->GetNext()) file->SetFullReport(false);
  }
  if (actionSite) {
    for (FileLoop loop(actionSite->GetLocalFolder()); loop.Unfinished(); ++loop) {
      if (!loop.Item().IsFile()) continue;
      const char* name = loop.Location().Name();
      if (SideFile(name, ".usd")) {
        FileUtilities::ForceNonexistence(loop.Location());
      } else if (SideFile(name, ".qtp")) {
        FileUtilities::ForceMoveFile(loop.Location(), Partner(loop.Location(), ".qid"));
      }
    }
  }
  PropertyManager::The().UpdateReported();
  for (Site* site = Site::list; site; site = site->GetNext()) {
    if (site->IsDirty()) site->Save();
  }
  // Comes last, so that an error in a step above leaves the option set and the next report is a
  // full one.
  OptionsManager::The().SetFullReportNeeded(false);
}

// Returns true once the post was accepted, even if the bookkeeping after it fails. Errors while
// building or posting are logged and don't reach the caller.
bool ReportManager::SendChangesOnce(ClientMeasureLogger& logger, AuthenticationHandler& authentication) {
  EMsg::VerboseMessage("Entering Reporting Logic.");
  ControlManager& control = ControlManager::The();
  OptionsManager& options = OptionsManager::The();
  const Instant now = Now();
  if (control.GetClientResetPending()) {
    EMsg::VerboseMessage("Not sending report because client reset is pending.");
    // A pending reset or missing registration drops the force; the checks further down leave it
    // set for a later call.
    m_forceReport = false;
    return false;
  }
  if (RegistrationState::IsUnregistered()) {
    EMsg::VerboseMessage("Not sending report because client is not registered.");
    m_forceReport = false;
    return false;
  }
  // Takes the distance in either direction. With a 15 second interval, a clock set back by an hour
  // counts as 3600 seconds and lets the report go, where a plain difference would be negative and
  // hold it up.
  const TimeInterval sinceLast = now < m_lastReportTime ? m_lastReportTime - now : now - m_lastReportTime;
  if (!m_forceReport && sinceLast < Seconds(MinimumInterval())) {
    EMsg::VerboseMessage("Not sending report because client minimum report interval has not yet been reached.");
    return false;
  }
  if (AdvicePool::Exists() && AdvicePool::TheAdvicePool().MergeInProgress()) {
    EMsg::VerboseMessage("Not sending report because digest merge in progress.");
    return false;
  }
  RetryTimer* timer = GetReportRetryTimer();
  // The retry time only counts while failures are running, and forcing a report doesn't skip it.
  if (!(m_firstFailureTime == Instant::Smallest()) && now < timer->m_nextTry) {
    EMsg::VerboseMessage("Not sending report; waiting for retry interval to timeout.");
    return false;
  }

  // Must come before the ReportFile is built, which takes m_refreshPending for its sequence range.
  if (options.GetFullReportNeeded()) SetRefreshPending();
  if (s_prepareForReport) s_prepareForReport();
  if (AdvicePool::Exists()) AdvicePool::TheAdvicePool().ClearCaches();
  m_activations = RegistrationManager::The().IsActivationsCompatible();
  bool accepted = false;
  try {
    Stringy url;
    options.BuildReportUrl(url);
    Site* actionSite = ReportActionSite();
    const FileLocation epoch =
        actionSite ? FileLocation(actionSite->GetFolder(), "DivadeVovoEpoch.txt") : FileLocation();
    ReportFile report(epoch, m_refreshPending, now, m_activations);

    // Deleted-message stores: ordinary sites first, then those reported
    // under the action site.
    for (int pass = 0; pass < 2; ++pass) {
      for (Site* site = Site::list; site; site = site->GetNext()) {
        const bool underAction = site->IsAnyDivadeVovo() || site->IsCustomSite();
        if (underAction != (pass == 1)) continue;
        const FileLocation store = StoragePath::GetSiteDeletedStoreLocation(site->GetName());
        if (!Exists(store)) continue;
        report.AddSiteHeader(pass == 1 && actionSite ? actionSite : site);
        report.AddFile(store);
      }
    }
    try {
      RunAnalysisPass();
    } catch (...) {
      StageFailed("Error running analysis: ", "Error reading notation data while running action analysis");
    }
    try {
      AddStateLines(report, m_activations);
    } catch (...) {
      StageFailed("Error building remedon relevance for report: ", "Error reporting Remedon state.");
    }
    if (actionSite) {
      try {
        AddActionSiteFiles(report, *actionSite);
      } catch (...) {
        StageFailed("Error collecting parts for report: ", "Error collecting other report data.");
      }
      // The property answers: evaluated when some are due, when the report
      // is forced or already holds something.
      PropertyManager& properties = PropertyManager::The();
      const bool due = properties.PrepareToEvaluateProperties(now, m_activations);
      if (due || m_forceReport || m_forceColumnUpdate || report.Created()) {
        m_forceReport = false;
        // Goes back to the mark recorded under this number when the last report was accepted, or
        // to 0 for a full report.
        logger.RewindToMark(m_refreshPending ? 0 : options.GetReportSequenceNumber());
        {
          NewEvaluationContext scope(actionSite->GetSiteMap(), 0xFFFFFFFF, false);
          properties.EvaluateProperties(m_allProperties, m_ignorePropertySchedules, report);
        }
        m_ignorePropertySchedules = false;
      }
    }
    report.ReportEnd();

    // No section or file was added, so there is nothing to post and the pending work counts as
    // done.
    if (!report.Created()) {
      EMsg::VerboseMessage("Not sending report because nothing changed on client.");
      m_reportPending = false;
      return false;
    }
    EMsg::DebugMessage("ReportManager - Attempting to post report");
    const bool fullNeeded = options.GetFullReportNeeded();
    // Set before the post and put back if it is refused. If the run breaks off after the report
    // was taken but before the bookkeeping is complete, the next report is a full one and leaves
    // no gap.
    options.SetFullReportNeeded(true);
    m_lastReportTime = now;
    if (!PostReport(url.Text(), report.GetPath(), authentication)) {
      const Instant failed = Now();
      m_lastReportTime = failed;
      timer->MarkFailure(failed);
      options.SetFullReportNeeded(fullNeeded);
      if (m_firstFailureTime == Instant::Smallest()) {
        EMsg::DebugMessage("ReportManager - Post Report First Failure.");
        m_firstFailureTime = failed;
      } else if (failed < m_firstFailureTime || m_firstFailureTime + Seconds(ResistInterval()) < failed) {
        EMsg::DebugMessage("ReportManager - Post Report Failure limit exceeded. Triggering registration.");
        m_firstFailureTime = Instant::Smallest();
        control.ForceRegister();
      } else {
        EMsg::DebugMessage("ReportManager - Post Report Failure.  Waiting for limit to be exceeded.");
      }
      return false;
    }
    accepted = true;
    const Instant done = Now();
    m_lastReportTime = done;
    m_reportPending = false;
    m_firstFailureTime = Instant::Smallest();
    timer->MarkSuccess(done);
    CarbonCopyReport(report.GetPath());
    m_forceColumnUpdate = m_allProperties = m_refreshPending = false;
    const std::uint32_t next = options.GetReportSequenceNumber() + 1;
    // The new number also names the mark recorded below, which is where the next report's
    // RewindToMark goes back to.
    options.SetReportSequenceNumber(next);
    // The mark runs on the process table's clock, as its start and end
    // records do; before the table's first loop there is none yet.
    const Instant loop = ProcessTable::TheProcessTable().LoopTime();
    logger.RecordEventReport(loop == Instant() ? done : loop, next);
    EMsg::DebugMessage("ReportManager - report sent successfully.");
    AcceptedBookkeeping(actionSite);
    return true;
  } catch (...) {
    const char* name = nullptr;
    try {
      name = FileErrorMessage::GetErrorMessage();
    } catch (...) {
    }
    LogEntry(name ? std::string("Error building or posting report: ") + name
                  : std::string("Error building or posting report."));
    return accepted;
  }
}

// Writes a last fragment for a site that is going away into the action site's folder, where
// AddActionSiteFiles picks it up. It takes the first free name from "__0.usd" to "__9.usd"; if
// none is free, it returns before touching the site's data.
void ReportManager::UnsubscribeSite(const Site* site) {
  Site* actionSite = ReportActionSite();
  if (!site || !actionSite) return;
  try {
    FileLocation target;
    bool found = false;
    for (int n = 0; n < 10 && !found; ++n) {
      target = FileLocation(actionSite->GetLocalFolder(), ("__" + std::to_string(n) + ".usd").c_str());
      found = !Exists(target);
    }
    if (!found) return;
    ReportFile report(site, FileLocation(actionSite->GetFolder(), "DivadeVovoEpoch.txt"), false, Now());
    report.AddSiteHeader(site->IsCustomSite() ? actionSite : site);
    const FileLocation store = StoragePath::GetSiteDeletedStoreLocation(site->GetName());
    if (Exists(store)) {
      report.AddFile(store);
      FileUtilities::ForceNonexistence(store);
    }
    if (AdviceList::Exists()) {
      AdviceList& list = AdviceList::TheAdviceList();
      for (std::uint32_t i = 0; i < list.Count(); ++i) {
        MessageLocation& location = list.At(i);
        if (location.GetSite() != site || !list.IsLeafOrGroupLeader(location, i)) continue;
        if (!ReportThisRemedon(true, location)) continue;
        // Done before the flags are read again below, so that the line describes the message after
        // the change.
        if (location.GetFlags() & messageflags::kRelevant) location.SetRelevant(false, i);
        if (location.GetFlags() & messageflags::kUserNotify) {
          report.AddRemedonStateDiff(location);
        } else {
          report.AddRemedonStateAbsolute(location);
        }
      }
    }
    // Closed without the end mark, as the fragment goes into the middle of a report. The gathered
    // lines must reach the file before it is moved, because the destructor would drop them.
    report.ReportClose();
    FileUtilities::MoveFile(FileLocation(report.GetPath()), target);
  } catch (...) {
  }
}

// Removes both the waiting and the accepted results; with either left, a full report would send
// the answers of a deleted action again.
void ReportManager::NotifyDeletionAction(unsigned long id, const Site&) {
  try {
    Site* actionSite = ReportActionSite();
    if (!actionSite) return;
    const std::string base = "__" + std::to_string(id);
    FileUtilities::ForceNonexistence(FileLocation(actionSite->GetLocalFolder(), (base + ".qtp").c_str()));
    FileUtilities::ForceNonexistence(FileLocation(actionSite->GetLocalFolder(), (base + ".qid").c_str()));
  } catch (...) {
  }
}

// Removes the result files of completed messages first, then writes the site's fragment. Both
// steps look through the advice list, so the site's messages must still be in it when this is
// called.
void ReportManager::NotifyDeletionSite(const Site& site) {
  try {
    if (site.IsOperatorSite() && AdviceList::Exists()) {
      AdviceList& list = AdviceList::TheAdviceList();
      for (std::uint32_t i = 0; i < list.Count(); ++i) {
        MessageLocation& location = list.At(i);
        if (location.GetSite() != &site || !(location.GetFlags() & messageflags::kComplete)) continue;
        if (list.IsLeafOrGroupLeader(location, i)) NotifyDeletionAction(location.GetMessageId(), site);
      }
    }
    if (site.IsCustomSite() || site.IsOperatorSite()) UnsubscribeSite(&site);
  } catch (...) {
  }
}
