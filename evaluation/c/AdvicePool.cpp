/*
 * Evaluates and merges message files in the background, in slices bounded by a time budget. The
 * walk goes from site to site, file to file and chunk to chunk, feeding each chunk to a merging or
 * an evaluating maker; a changed or missing file is merged first and then read again for
 * evaluation. Stop and Start nest, and the outermost Stop records the place so that a later pass
 * can resume there. The pool owns the list's receivers and the walk, which share two offsets by
 * reference, and its hooks let the evaluation manager drive it.
 */
#include "AdvicePool.h"

#include <string>

#include "AdviceList.h"
#include "ControlAction.h"
#include "EMsg.h"
#include "EvaluationManager.h"
#include "FileHandle.h"
#include "FileItem.h"
#include "FileUtilities.h"
#include "FileWriter.h"
#include "InspectorInterrupter.h"
#include "KlondaContext.h"
#include "Log.h"
#include "NotationFile.h"
#include "RawInspectorEvaluator.h"
#include "RelevantMessage.h"
#include "SideLining.h"
#include "Site.h"
#include "StoragePath.h"

namespace {

std::int64_t Now() { return InspectorInterrupterPort::s_now(); }

InspectorInterrupterPort* Interrupter() {
  // Null when the context is null or of another type, so callers test the result.
  return dynamic_cast<InspectorInterrupterPort*>(AdviceListReceiver::context);
}

// Swallows its own exceptions because it is called from catch handlers and cleanup paths, where a
// failed log entry must not cut the rest short.
void LogWithPath(const char* text, const MessageFile& file) {
  try {
    Log::MakeEntry((std::string(text) + file.Location().FullPathName()).c_str());
  } catch (...) {
  }
}

Instant ModificationTimeOf(const MessageFile& file) {
  FileItem item;
  // A file that cannot be looked up gets the smallest instant, the same value that an empty resume
  // state holds.
  return item.TryToGet(file.Location()) ? item.ModificationTime() : Instant::Smallest();
}

}  // namespace

AdvicePool* AdvicePool::instance = nullptr;
bool AdvicePool::sitesChanged = false;
std::uint32_t AdvicePool::stopIdleCount = 0;
std::uint32_t AdvicePool::startIdleCount = 0;

// The walk.

BackgroundAdviceEvaluation::BackgroundAdviceEvaluation(AdviceList& list, std::uint32_t& resumeOffset,
                                                       std::uint32_t& currentOffset, AdviceListMaker& evaluationMaker,
                                                       AdviceListMaker& mergeMaker, EasyBackgroundReceiver& evaluation)
    : m_list(list),
      m_resumeOffset(resumeOffset),
      m_currentOffset(currentOffset),
      m_evaluationMaker(evaluationMaker),
      m_mergeMaker(mergeMaker),
      m_evaluation(evaluation) {}

void BackgroundAdviceEvaluation::NextFile() {
  if (m_fileLoop.Unfinished()) ++m_fileLoop;
  m_currentOffset = m_resumeOffset = 0;
}

// Does one slice of work. On return, budget holds the elapsed time if it was exceeded, and slept
// has grown by the time the interrupter slept. The walk's position stays in the members, so the
// next call continues from there.
void BackgroundAdviceEvaluation::ReadSome(TimeInterval& budget, TimeInterval& slept) {
  if (m_stopCount) return;
  const std::int64_t sliceStart = Now();
  // A new pass spends its first slice on choosing the site and opening a file; reading begins with
  // the next call.
  if (m_atFirstSite) {
    CheckFingerprintsExpired();
    m_atFirstSite = false;
    m_site = Site::list;
    StartSiteLoop();
    return;
  }
  // A false result means the file was not due or failed to open. The loop already stands on the
  // next file, which the next slice will try.
  if (m_state == kIdle && !StartFileLoop()) return;
  try {
    while (m_site) {
      while (File()) {
        // FinishDataLoop closes a finished file and sets the state to idle, so the mode is kept
        // here to tell afterwards whether it was a merge.
        State working = m_state;
        // Finishes an empty file, for which the chunk loop below would not run at all.
        FinishDataLoop();
        while (m_reading && m_reading->Unfinished()) {
          working = m_state;
          InspectorInterrupterPort* interrupter = Interrupter();
          if (interrupter) interrupter->ResetInterruptionTimer();
          const std::int64_t chunkStart = Now();
          AdvanceDataLoop();
          FinishDataLoop();
          // Receiving data can stop the walk from within, which clears the site and the file loop;
          // nothing below may use them then.
          if (!m_site || !File()) return;
          const TimeInterval sleep = interrupter ? interrupter->SleepTime() : TimeInterval();
          // Sleep is taken off the site's processing time but still counts against the slice: 50
          // ms elapsed with 20 ms asleep charges the site 30 ms.
          m_site->AddProcessingTime(TimeInterval(Now() - chunkStart) - sleep);
          slept += sleep;
          const TimeInterval elapsed(Now() - sliceStart);
          if (elapsed > budget) {
            budget = elapsed;
            // Either the file is half read and stays open, or a merge has just ended and the loop
            // must stay on this file so that the next slice evaluates it.
            if ((m_reading && m_reading->Unfinished()) || working == kMerging) return;
            NextFile();
            m_state = kIdle;
            return;
          }
        }
        // After a merge the same file is read again, now for evaluation.
        if (working != kMerging) NextFile();
        m_state = kIdle;
        if (!StartFileLoop()) return;
      }
      m_site->FinishedSiteEvaluation();
      m_site = m_site->GetNext();
      StartSiteLoop();
    }
    // The sites are used up, so the next call begins a new pass.
    m_atFirstSite = true;
  } catch (const InspectorInterruption&) {
    // Stop records the position and releases the file, and Start takes the count back down so that
    // later slices can run. The caller still sees the interruption.
    Stop();
    Start();
    throw;
  } catch (const SkipMessageFile&) {
    // The receiver asked to skip the rest of the file. An evaluated file still gets its next
    // evaluation period and may be side-lined, but the maker is released without End, so nothing
    // is committed.
    if (MessageFile* file = m_openFile; file && m_fileOpen && m_state == kEvaluating) {
      m_evaluationMaker.ReleaseAll();
      CompleteEvaluatedFile("BackgroundAdviceEvaluation SkipMessageFile optimization of ");
      try {
        file->FileInSync();
      } catch (...) {
      }
    }
    if (m_fileOpen) FileClose();
    NextFile();
    m_state = kIdle;
    StartFileLoop();
  } catch (const MessageFileError&) {
    // The error may arrive after the walk was released, when there is no current file to drop.
    if (File()) {
      DropCurrentFile("BackgroundAdviceEvaluation::ReadSome doing problematic of ");
      StartFileLoop();
    }
  }
}

// Needs a current file. The reference is taken at the top because NextFile changes what File
// returns, and the file is closed before the loop moves on.
void BackgroundAdviceEvaluation::DropCurrentFile(const char* logText) {
  MessageFile& file = *File();
  LogWithPath(logText, file);
  m_list.Problematic(file, true);
  if (m_fileOpen) FileClose();
  NextFile();
  m_state = kIdle;
}

void BackgroundAdviceEvaluation::CheckFingerprintsExpired() {
  static bool started = false;
  static TimeInterval mark;
  const TimeInterval now = AdviceListReceiver::BackgroundTime();
  // The first call just sets the mark, so fingerprints are given a full lifetime before they are
  // invalidated.
  if (!started) {
    started = true;
    mark = now;
  } else if (now - mark > m_fingerprintLifetime) {
    m_list.InvalidateFingerprints();
    mark = now;
  }
}

// Moves to the next site marked for evaluation and opens its first due file, or jumps to the
// suspended site if there is one. With no site left it returns true and leaves m_site null, which
// ends the pass.
bool BackgroundAdviceEvaluation::StartSiteLoop() {
  if (m_suspendedSite && m_site) {
    Site* site = Site::list;
    // The remembered pointer is compared against the live list and not dereferenced, so a site
    // that has since been removed is merely not found.
    for (; site && site != m_suspendedSite; site = site->GetNext()) EMsg::EvaluationResumeSkipSite(site->GetName().Text());
    if (!site) {
      EMsg::EvaluationResumeNoSite();
      m_suspendedSite = nullptr;
      m_suspendedFile = nullptr;
    } else if (site->GetEvaluationFlag()) {
      m_site = site;
      EMsg::EvaluationResumeAtSite(site->GetName().Text());
      m_suspendedSite = nullptr;
    } else {
      // The suspended site stays remembered here, so a later pass that marks it can still resume.
      EMsg::EvaluationResumeSiteNotMarked(site->GetName().Text());
    }
  }
  while (m_site && !m_site->GetEvaluationFlag()) m_site = m_site->GetNext();
  if (!m_site) return true;
  m_evaluation.ClearCaches();
  m_fileLoop.Start(m_site);
  m_currentOffset = m_resumeOffset = 0;
  return StartFileLoop();
}

void BackgroundAdviceEvaluation::ResumeInFile() {
  while (File() && File() != m_suspendedFile) {
    EMsg::EvaluationResumeSkipFile(File()->Location().Name());
    ++m_fileLoop;
  }
  MessageFile* file = File();
  bool same = false;
  if (file) {
    try {
      // The saved offset has meaning only for the same bytes, so the path and modification time
      // must match and the file must be neither changed nor missing. Otherwise the site is read
      // again from its first file.
      same = m_suspendedPath == Stringy(file->Location().FullPathName()) &&
             ModificationTimeOf(*file) == m_suspendedModified && !file->FileChanged() && !file->GetFileMissing();
    } catch (...) {
      same = false;
    }
  }
  if (same) {
    m_resumeOffset = m_suspendedOffset;
    EMsg::EvaluationResumeAtFile(file->Location().Name());
  } else {
    EMsg::EvaluationResumeNoFile();
    m_fileLoop.Start(m_site);
  }
  // Cleared on success and failure alike, so a resume is tried once.
  m_suspendedFile = nullptr;
}

// Moves past side-lined files whose recorded state still holds. Returns false when the site has no
// files left, and true when the current file is to be opened.
bool BackgroundAdviceEvaluation::SkipSideLinedFiles() {
  while (MessageFile* file = File()) {
    if (!file->GetSideLined()) return true;
    bool stays = false;
    {
      NewEvaluationContext scope(m_site->GetSiteMap(), 0xFFFFFFFF, true);
      stays = EasyBackgroundReceiver::s_sideLineOptimization() &&
              sidelining::SeemsUnchanged(file->GetSideLinedState(), AdviceListReceiver::context);
    }
    if (stays) {
      NextFile();
      continue;
    }
    // Merged again on its turn.
    file->SetFileMissing(true);
    EMsg::EvaluationUnSideLinedFile(file->Location());
    file->SetSideLined(false);
    file->GetSideLinedState().count = 0;
    return true;
  }
  return false;
}

bool BackgroundAdviceEvaluation::StartFileLoop() {
  m_resumeOffset = 0;
  if (!m_site) return true;
  // Waits until StartSiteLoop has found the suspended site and cleared it; before that the walk is
  // on a different site and the file would not be found.
  if (m_suspendedFile && !m_suspendedSite) ResumeInFile();
  // Running out of files counts as success: File is null, and ReadSome goes on to the next site.
  if (!SkipSideLinedFiles()) return true;
  return OpenCurrentFile();
}

// Opens the current file and chooses its mode: evaluation if it is unchanged and present in the
// list, otherwise merging. Returns false if the file is not due or could not be started, with the
// loop already moved on.
bool BackgroundAdviceEvaluation::OpenCurrentFile() {
  MessageFile& file = *File();
  try {
    file.Open();
    // Set straight after Open so that the catch below can close the file through DropCurrentFile.
    m_openFile = &file;
    m_fileOpen = true;
    m_currentOffset = 0;
    m_reading = std::make_unique<FileReadingLoop>(Data(m_buffer, sizeof m_buffer), file.Path(), 0);
    if (!file.FileChanged() && !file.GetFileMissing()) {
      if (file.GetResetPeriod()) {
        file.ResetEvaluationPeriod();
        file.SetResetPeriod(false);
      }
      m_thisPass = AdviceListReceiver::BackgroundTime();
      const TimeInterval lastPass = file.EvaluationInterval(2);
      EasyBackgroundReceiver::ResetEvaluationTimes(lastPass, m_thisPass, file.EvaluationOffset());
      // If the last change came before the last pass, the second interval applies, otherwise the
      // first. A change at 100 with a pass at 150 takes interval 1; a change at 200 takes interval
      // 0.
      const TimeInterval period =
          EasyBackgroundReceiver::change < lastPass ? file.EvaluationInterval(1) : file.EvaluationInterval(0);
      if (!EasyBackgroundReceiver::TimeToEvaluate(period)) {
        FileClose();
        NextFile();
        m_state = kIdle;
        return false;
      }
      m_fileStart = Now();
      EMsg::EvaluationFileTime("Evaluate file", file.Location().Name());
      m_evaluationMaker.StartFile(file);
      m_state = kEvaluating;
      file.SetFileMissing(false);
      return true;
    }
    // A changed file still has its old entries in the list, and they must go before the merge adds
    // new ones. A missing file has none.
    if (!file.GetFileMissing()) {
      LogWithPath("BackgroundAdviceEvaluation::StartFileLoop noticed changes to ", file);
      m_list.Problematic(file, true);
    }
    file.ResetEvaluationPeriod();
    m_mergeMaker.StartFile(file);
    m_state = kMerging;
    file.SetFileMissing(false);
    return true;
  } catch (...) {
    DropCurrentFile("BackgroundAdviceEvaluation::StartFileLoop exception making problematic of ");
    return false;
  }
}

// A failure while reading on is turned into MessageFileError, which drops this one file.
// Exceptions thrown by the maker pass through unchanged, since ReadSome treats interruptions and
// skips differently.
void BackgroundAdviceEvaluation::AdvanceDataLoop() {
  AdviceListMaker& maker = m_state == kMerging ? m_mergeMaker : m_evaluationMaker;
  maker.Receive(m_reading->Chunk());
  try {
    ++*m_reading;
  } catch (...) {
    throw MessageFileError(*File());
  }
}

// Does nothing until the last chunk has been handled. End must run before FileClose, which
// releases the makers and clears m_openFile.
void BackgroundAdviceEvaluation::FinishDataLoop() {
  if ((m_reading && m_reading->Unfinished()) || !m_fileOpen || !m_openFile) return;
  if (m_state == kMerging) {
    m_mergeMaker.End();
    m_list.SetChanged();
  } else if (m_state == kEvaluating) {
    m_evaluationMaker.End();
    CompleteEvaluatedFile("BackgroundAdviceEvaluation::FinishDataLoop side line file ");
  } else {
    return;
  }
  m_openFile->FileInSync();
  FileClose();
}

void BackgroundAdviceEvaluation::CompleteEvaluatedFile(const char* sideLineLogText) {
  MessageFile& file = *m_openFile;
  if (m_evaluation.CanSideLine()) {
    file.GetSideLinedState() = m_evaluation.GetSideLinedState();
    try {
      LogWithPath(sideLineLogText, file);
      m_list.Problematic(file, true);
      EMsg::EvaluationSideLinedFile(file.Location());
      // Set last, so if an earlier step throws, the file is not marked as side-lined and is
      // visited as usual.
      file.SetSideLined(true);
    } catch (...) {
      // The completion goes on.
    }
  }
  file.SetEvaluationPeriod(EasyBackgroundReceiver::GetNextEvaluationTimeInterval0(),
                           EasyBackgroundReceiver::GetNextEvaluationTimeInterval1(), m_thisPass);
}

void BackgroundAdviceEvaluation::FileClose() {
  if (m_state == kEvaluating && m_openFile) {
    const std::string time =
        std::string(m_openFile->Location().Name()) + ": " + std::to_string((Now() - m_fileStart) / 1000);
    EMsg::EvaluationFileTime("Complete file", time.c_str());
  }
  if (m_fileOpen && m_openFile) m_openFile->Close();
  m_reading.reset();
  m_fileOpen = false;
  m_openFile = nullptr;
  m_evaluationMaker.ReleaseAll();
  m_mergeMaker.ReleaseAll();
  // The state is reset at the end because the log entry above depends on it.
  m_state = kIdle;
}

void BackgroundAdviceEvaluation::StoppingHere() {
  m_stoppedHere = true;
  MessageFile* file = File();
  // A place inside an action site is not remembered.
  if (m_site && !m_site->IsActionSite()) {
    m_suspendedSite = m_site;
    m_suspendedFile = file;
    if (file) {
      const Stringy path(file->Location().FullPathName());
      const Instant modified = ModificationTimeOf(*file);
      // A non-zero resume offset means the file was reopened to catch up with the saved place. If
      // the walk stopped at 5000 and stops again at 1200 while catching up, 5000 is kept.
      if (!(m_suspendedPath == path && m_suspendedModified == modified && m_resumeOffset != 0)) {
        m_suspendedPath = path;
        m_suspendedModified = modified;
        m_suspendedOffset = m_currentOffset;
      }
    }
    EMsg::EvaluationSuspend(m_site->GetName().Text(), file ? file->Location().Name() : nullptr, m_suspendedOffset);
  }
  if (m_state == kMerging && file) {
    LogWithPath("BackgroundAdviceEvaluation::Stop file merge ", *file);
    // The entries go first: their cached notations are written into the
    // half-made notation file, which the release then drops for the old one.
    m_list.Problematic(*file, true);
    m_mergeMaker.ReleaseAll();
    m_state = kIdle;
  }
  ReleaseAll();
}

// Puts the walk back to the start of a pass but leaves the suspended site, file and offset alone,
// so StartSiteLoop can still resume.
void BackgroundAdviceEvaluation::ReleaseAll() {
  if (m_fileOpen) FileClose();
  m_evaluationMaker.ReleaseAll();
  m_mergeMaker.ReleaseAll();
  m_site = nullptr;
  m_fileLoop.Start(nullptr);
  m_currentOffset = m_resumeOffset = 0;
  m_state = kIdle;
  m_atFirstSite = true;
}

// The first of several nested calls records the place; later ones merely release. As many Start
// calls are needed before ReadSome works again.
void BackgroundAdviceEvaluation::Stop() {
  if (m_stoppedHere)
    ReleaseAll();
  else
    StoppingHere();
  ++m_stopCount;
}

void BackgroundAdviceEvaluation::Start() {
  // A Start without a matching Stop is ignored, which can happen when the pool was created between
  // the two.
  if (m_stopCount && --m_stopCount == 0) m_stoppedHere = false;
}

void BackgroundAdviceEvaluation::ResetResumeState() {
  EMsg::ResetResumeState();
  m_currentOffset = m_resumeOffset = 0;
  m_suspendedSite = nullptr;
  m_suspendedFile = nullptr;
  m_suspendedOffset = 0;
  m_suspendedPath = Stringy();
  m_suspendedModified = Instant::Smallest();
}

void BackgroundAdviceEvaluation::ForgetSite(const Site& site) {
  if (m_suspendedSite == &site) ResetResumeState();
}

// The pool.

AdvicePool::AdvicePool()
    : m_list(AdviceList::TheAdviceList()),
      m_evaluation(m_list, m_resumeOffset, m_currentOffset),
      m_evaluationMaker(m_evaluation),
      m_merge(m_list),
      m_mergeMaker(m_merge),
      m_walk(m_list, m_resumeOffset, m_currentOffset, m_evaluationMaker, m_mergeMaker, m_evaluation) {
  AdviceListReceiver::backgroundTimer.Reset();
  AdviceListReceiver::backgroundTimer.Start();
}

AdvicePool::~AdvicePool() = default;

AdvicePool& AdvicePool::TheAdvicePool() {
  if (!instance) instance = new AdvicePool();
  return *instance;
}

bool AdvicePool::DoBackgroundAdviceEvaluation(TimeInterval& budget, TimeInterval& slept) {
  m_walk.calledByIdle = true;
  try {
    m_walk.ReadSome(budget, slept);
  } catch (...) {
    // ReadSome rethrows interruptions, so the flag has to be cleared on this path too.
    m_walk.calledByIdle = false;
    throw;
  }
  m_walk.calledByIdle = false;
  return m_list.Changed();
}

void AdvicePool::StopIdle() {
  ++stopIdleCount;
  if (instance) instance->m_walk.Stop();
}

void AdvicePool::StartIdle() {
  ++startIdleCount;
  if (instance) instance->m_walk.Start();
}

void AdvicePool::DeleteSite(Site& site) {
  StopIdle();
  // Must follow StopIdle, because stopping can record this very site as the one to resume at,
  // leaving a dangling pointer once it is deleted.
  m_walk.ForgetSite(site);
  try {
    Site::DeleteSite(site);
  } catch (...) {
    StartIdle();
    throw;
  }
  StartIdle();
}

void AdvicePool::ReleaseAll() {
  StopIdle();
  NotationCache::TheNotationCache().ReleaseAll();
  MessageCache::TheMessageCache().ReleaseAll();
  StartIdle();
}

void AdvicePool::DestroyAll() {
  if (instance) {
    instance->ReleaseAll();
    // Has no matching Start: the walk must hold no site while the sites are destroyed, and the
    // pool is deleted right after.
    StopIdle();
  }
  Site::DestroyAll();
  DeletePool();
}

void AdvicePool::DeletePool() {
  if (instance) instance->m_walk.ReleaseAll();
  delete instance;
  instance = nullptr;
}

// Writes one multipart document with the masthead of each site as a part. The boundary text in the
// header must match the separator lines, and the final one ends in two extra dashes.
void AdvicePool::SavePoolFile(const FileLocation& location) {
  FileWritingPath out(location, FileWritingPath::OpenNewFileOrAsNewFile(), AdviceFileTypes::Miscellany());
  try {
    FileWriter writer(out, 0);
    writer << ConstData(
        "MIME-Version: 1.0\r\n"
        "Content-Type: Multipart/related; boundary=\"RemedonPoolBoundary\";\r\n"
        "   type=\"Application/x-Remedon-Pool-DS\"\r\n"
        "\r\n");
    for (Site* site = Site::list; site; site = site->GetNext()) {
      writer << ConstData("--RemedonPoolBoundary\r\n");
      FileReadingPath masthead(StoragePath::SiteMastheadLocation(site->GetFolder()));
      char buffer[1024];
      for (FileReadingLoop loop(Data(buffer, sizeof buffer), masthead, 0); loop.Unfinished(); ++loop)
        writer << loop.Chunk();
    }
    writer << ConstData("--RemedonPoolBoundary--\r\n");
  } catch (...) {
    out.Close();
    throw;
  }
}

namespace {

// The pool, made on first use once an engine is bound; null before: without
// an engine there is nothing to evaluate, and every pass is empty.
AdvicePool* UsablePool() {
  if (AdvicePool::Exists() || RawInspectorEvaluator::Create_New_Inspector_Expression)
    return &AdvicePool::TheAdvicePool();
  return nullptr;
}

}  // namespace

// Fills in the evaluation manager's hooks. Without a usable pool the walk reports itself at the
// first site and not stopped, and a slice does nothing.
void AdvicePool::InstallEvaluationWalk() {
  EvaluationWalk& walk = EvaluationManager::s_walk;
  walk.AtFirstSite = [] {
    AdvicePool* pool = UsablePool();
    return !pool || pool->BackGroundAdviceEvaluationAtFirstSite();
  };
  walk.Stopped = [] {
    AdvicePool* pool = UsablePool();
    return pool && pool->BackGroundAdviceEvaluationStopped();
  };
  walk.Stop = [] { StopIdle(); };
  walk.Start = [] { StartIdle(); };
  walk.ResetResumeState = [] {
    if (AdvicePool* pool = UsablePool()) pool->ResetResumeState();
  };
  walk.DoSlice = [](std::int64_t budgetMicroseconds, std::uint32_t& sleptMilliseconds) {
    // Set before any work, so the caller reads zero when there is no pool or the slice throws.
    sleptMilliseconds = 0;
    AdvicePool* pool = UsablePool();
    if (!pool) return;
    TimeInterval budget(budgetMicroseconds);
    TimeInterval slept;
    pool->DoBackgroundAdviceEvaluation(budget, slept);
    // Fractions are cut off: 1,999 microseconds count as 1 millisecond.
    sleptMilliseconds = static_cast<std::uint32_t>(slept.Microseconds() / 1000);
  };
  walk.ClearCaches = [] {
    if (AdvicePool* pool = UsablePool()) pool->ClearCaches();
  };
  walk.MarkSites = [](bool actionSitesOnly) {
    for (Site* site = Site::list; site; site = site->GetNext())
      site->SetEvaluationFlag(actionSitesOnly ? site->IsActionSite() : true);
  };
  walk.UpdateChangeTime = [] { EasyBackgroundReceiver::UpdateChangeTime(); };
}
