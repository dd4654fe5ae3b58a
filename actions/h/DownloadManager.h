// DownloadManager: the download jobs of the actions, one folder and one job
// thread per action, below the download storage folder.
//
// A job folder is storage/site/actionid (storage/actionid without a site
// folder text); the state of a job whose thread is not running is read from
// the markers the thread left there ("0", "failed", "retry"), so a job
// survives a restart and resumes its partial files. Normal jobs run in up
// to SetMaxJobs slots; one extra thin-pipe slot takes a job of a single
// small file. Main thread only: the job threads touch only their own
// folders, and the markers are read only after DoWork has collected the
// thread that writes them.
#pragma once

#include <list>
#include <memory>

#include "DownloadConfiguration.h"
#include "DownloadList.h"
#include "FileLocation.h"
#include "Stringy.h"
#include "Threadable.h"

class JobThread;

class DownloadManager {
public:
  enum Status {
    Busy = 0,
    ConfigurationError = 1,
    JobReady = 2,
    JobFailed = 3,
    JobInProgress = 4,
    NoJob = 5,
    JobWaitingForRetry = 6,
  };

  DownloadManager() = default;
  virtual ~DownloadManager() = default;
  DownloadManager(const DownloadManager&) = delete;
  DownloadManager& operator=(const DownloadManager&) = delete;

  static DownloadManager& The();

  // Creates the folder (one level); on failure the manager stays
  // unconfigured and nothing is thrown.
  void SetStoragePath(const FileLocation& folder);
  const FileLocation& GetStoragePath() const { return m_storage; }
  void SetMaxJobs(unsigned long count) { m_maxJobs = static_cast<std::uint32_t>(count); }
  static void SetThinPipeThreshHold(unsigned long bytes);
  static unsigned long GetThinPipeThreshHold();
  static void SetDataPath(const char* word);

  bool ExistsActiveJob() const { return !m_jobs.empty() || m_thinPipe != nullptr; }
  bool ReadyForJobRequest(const DownloadList& list) const;
  Status DownloadStatus(unsigned long actionId, const Stringy& siteFolder, unsigned long& retryMinutes,
                        bool skipRetryWait) const;
  virtual Status ProcessJobRequest(unsigned long actionId, const Stringy& siteFolder, const DownloadList& list,
                                   const DownloadConfiguration& configuration, bool countRetries);
  // Collects at most one finished job; finished is 0 when none was.
  virtual void DoWork(unsigned long& finished, const Stringy& siteFolder);
  // Moves the required files to the target under their names, then removes
  // the job folder (also on failure, then false).
  bool MoveFiles(unsigned long actionId, const Stringy& siteFolder, const FileLocation& target,
                 const DownloadList& list);
  void Cancel(unsigned long actionId, const Stringy& siteFolder);
  // Pauses every running job; its partial files stay.
  void Pause();
  // Cancels every job and cleans the download storage, keeping only the
  // folders of the jobs just cancelled.
  void Reset();

  FileLocation JobFolder(unsigned long actionId, const Stringy& siteFolder) const;

protected:
  static JobThread* Job(const ThreadableRef& reference);
  // Makes the site folder and the job folder.
  FileLocation MakeJobFolder(unsigned long actionId, const Stringy& siteFolder) const;
  // The first collected job: the thin-pipe slot first when it is done (or
  // aborted), else the first done job of the list; null when none.
  std::unique_ptr<ThreadableRef> CollectFinished(bool thinPipeFirst);

  std::uint32_t m_maxJobs = 1;
  std::list<ThreadableRef> m_jobs;
  std::unique_ptr<ThreadableRef> m_thinPipe;
  bool m_notConfigured = true;
  FileLocation m_storage;

  static std::uint32_t s_thinPipeThreshold;
  static Stringy s_dataWord;
};
