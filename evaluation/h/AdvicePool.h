// AdvicePool: owns the background relevance walk over every site's content
// files, a slice of milliseconds at a time, from the main loop.
//
// BackgroundAdviceEvaluation is the resumable walk: sites, their content
// files, and the bytes of each file. A new or changed file goes first to
// the merge receiver, which rebuilds its advice list entries (keeping each
// message's notation by id), and then to the evaluation receiver. A slice
// ends after the chunk that used up its budget (a zero budget still reads
// one chunk); the next continues at the same byte. A stop (StopIdle, or an
// interruption inside an evaluation) suspends the walk and records the site,
// file and offset of the last completed message, so that the next pass skips
// there; a file whose path or time changed since is read from byte 0, and a
// merge that is stopped loses the file's entries (its old notation file is
// put back) and is merged afresh. A content file that cannot be read loses
// its entries and is merged again on its next turn. Files whose relevance
// cannot change until the engine says so are side-lined: taken out of the
// list and skipped at one engine call per stored fingerprint.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "EasyBackgroundReceiver.h"
#include "FileReader.h"
#include "Instant.h"
#include "MergeReceivers.h"
#include "Stringy.h"

class AdviceList;
class FileLocation;
class MessageFile;
class Site;

class BackgroundAdviceEvaluation {
public:
  enum State : std::uint32_t { kMerging = 0, kEvaluating = 1, kIdle = 2 };

  BackgroundAdviceEvaluation(AdviceList& list, std::uint32_t& resumeOffset, std::uint32_t& currentOffset,
                             AdviceListMaker& evaluationMaker, AdviceListMaker& mergeMaker,
                             EasyBackgroundReceiver& evaluation);
  BackgroundAdviceEvaluation(const BackgroundAdviceEvaluation&) = delete;
  BackgroundAdviceEvaluation& operator=(const BackgroundAdviceEvaluation&) = delete;

  void ReadSome(TimeInterval& budget, TimeInterval& slept);
  void Stop();
  void Start();
  void ResetResumeState();
  // Forgets a suspension inside site, which is being deleted: another site
  // may later be made at its address.
  void ForgetSite(const Site& site);
  // Closes an open file, releases both makers, and starts a new pass.
  void ReleaseAll();

  bool MergeInProgress() const { return m_state == kMerging; }
  bool Stopped() const { return m_stopCount != 0; }
  bool AtFirstSite() const { return m_atFirstSite; }
  Site* CurrentSite() const { return m_site; }
  State GetState() const { return m_state; }

  bool calledByIdle = false;

private:
  MessageFile* File() const { return m_fileLoop.Current(); }
  void NextFile();
  void CheckFingerprintsExpired();
  bool StartSiteLoop();
  bool StartFileLoop();
  void ResumeInFile();
  // False when no file is left.
  bool SkipSideLinedFiles();
  bool OpenCurrentFile();
  void FinishDataLoop();
  void AdvanceDataLoop();
  // The evaluation of the open file is done: side-line it when it can be,
  // and store its periods.
  void CompleteEvaluatedFile(const char* sideLineLogText);
  void FileClose();
  void StoppingHere();
  void DropCurrentFile(const char* logText);

  AdviceList& m_list;
  Site* m_site = nullptr;
  MessageFileLoop m_fileLoop;
  MessageFile* m_openFile = nullptr;
  bool m_fileOpen = false;
  char m_buffer[1024];
  std::unique_ptr<FileReadingLoop> m_reading;
  std::uint32_t m_stopCount = 0;
  bool m_stoppedHere = false;
  bool m_atFirstSite = true;
  TimeInterval m_fingerprintLifetime{24LL * 3600 * 1000000};
  TimeInterval m_thisPass;
  Site* m_suspendedSite = nullptr;
  MessageFile* m_suspendedFile = nullptr;
  std::uint32_t m_suspendedOffset = 0;
  Stringy m_suspendedPath;
  Instant m_suspendedModified = Instant::Smallest();
  std::uint32_t& m_resumeOffset;
  std::uint32_t& m_currentOffset;
  State m_state = kIdle;
  std::int64_t m_fileStart = 0;
  AdviceListMaker& m_evaluationMaker;
  AdviceListMaker& m_mergeMaker;
  EasyBackgroundReceiver& m_evaluation;
};

class AdvicePool {
public:
  // Made on the advice list at first use; also starts backgroundTimer.
  static AdvicePool& TheAdvicePool();
  static bool Exists() { return instance != nullptr; }

  // One slice; returns the advice list's changed flag.
  bool DoBackgroundAdviceEvaluation(TimeInterval& budget, TimeInterval& slept);
  // The walk's Stop and Start (only counted while no pool exists).
  static void StopIdle();
  static void StartIdle();
  // Stops the walk, deletes the site and starts the walk again, also when
  // the deletion throws.
  void DeleteSite(Site& site);
  // Stops the walk, releases the cached notations and messages, starts it.
  void ReleaseAll();
  // At shutdown: ReleaseAll, StopIdle, every site destroyed, the pool gone.
  static void DestroyAll();
  // Deletes the pool alone (the sites stay); the next use makes a new one.
  static void DeletePool();
  void ClearCaches() { m_evaluation.ClearCaches(); }
  bool BackGroundAdviceEvaluationStopped() const { return m_walk.Stopped(); }
  bool BackGroundAdviceEvaluationAtFirstSite() const { return m_walk.AtFirstSite(); }
  bool MergeInProgress() const { return m_walk.MergeInProgress(); }
  void ResetResumeState() { m_walk.ResetResumeState(); }
  Site* CurrentIdleSite() const { return m_walk.CurrentSite(); }
  bool GetCalledByIdle() const { return m_walk.calledByIdle; }
  void SetCalledByIdle(bool value) { m_walk.calledByIdle = value; }
  BackgroundAdviceEvaluation& Walk() { return m_walk; }

  // A MIME document of every site's masthead, in site list order.
  void SavePoolFile(const FileLocation& location);

  // Lets the evaluation manager drive this pool's walk.
  static void InstallEvaluationWalk();

  // Set whenever a site is created or replaced from a masthead and after a
  // client reset; cleared at start-up.
  static bool sitesChanged;
  static std::uint32_t stopIdleCount;
  static std::uint32_t startIdleCount;

private:
  AdvicePool();
  ~AdvicePool();

  static AdvicePool* instance;

  AdviceList& m_list;
  std::uint32_t m_resumeOffset = 0;
  std::uint32_t m_currentOffset = 0;
  EasyBackgroundReceiver m_evaluation;
  AdviceListMaker m_evaluationMaker;
  MergeBackgroundReceiver m_merge;
  AdviceListMaker m_mergeMaker;
  BackgroundAdviceEvaluation m_walk;
};
