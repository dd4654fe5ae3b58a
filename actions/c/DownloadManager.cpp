/*
 * Runs downloads as job threads and keeps their files in one folder per action below the storage
 * path. ProcessJobRequest starts a job, DoWork takes finished ones off the list, DownloadStatus
 * reads the state from the running jobs and then from the job folder, and MoveFiles hands the
 * files over and removes the folder. Besides the m_maxJobs ordinary jobs there is one extra slot,
 * m_thinPipe, which lets a single small download start while the others are busy.
 */
#include "DownloadManager.h"

#include <set>
#include <string>

#include "FileItem.h"
#include "FileLoop.h"
#include "FileUtilities.h"
#include "JobThread.h"

// In bytes, compared with "less than": with this default a file of 499999 bytes counts as small
// and one of 500000 does not.
std::uint32_t DownloadManager::s_thinPipeThreshold = 500000;
Stringy DownloadManager::s_dataWord("__KLDData");

namespace {

bool IsFileOfLength(const FileLocation& location, std::uint64_t* length) {
  FileItem item;
  if (!item.TryToGet(location) || !item.IsFile()) return false;
  if (length) *length = item.Length();
  return true;
}

}  // namespace

DownloadManager& DownloadManager::The() {
  static DownloadManager manager;
  return manager;
}

void DownloadManager::SetStoragePath(const FileLocation& folder) {
  m_storage = folder;
  try {
    ForceDirectoryExistence(folder);
    m_notConfigured = false;
  } catch (...) {
    // The failure is remembered instead of thrown: DownloadStatus then answers ConfigurationError,
    // and Reset leaves the disk alone.
    m_notConfigured = true;
  }
}

void DownloadManager::SetThinPipeThreshHold(unsigned long bytes) {
  s_thinPipeThreshold = static_cast<std::uint32_t>(bytes);
}

unsigned long DownloadManager::GetThinPipeThreshHold() { return s_thinPipeThreshold; }

void DownloadManager::SetDataPath(const char* word) { s_dataWord = word; }

JobThread* DownloadManager::Job(const ThreadableRef& reference) {
  // The cast is unchecked. It holds because ProcessJobRequest fills both m_jobs and m_thinPipe
  // with JobThread objects; anything else put there would break it.
  return static_cast<JobThread*>(reference.GetThreadable());
}

bool DownloadManager::ReadyForJobRequest(const DownloadList& list) const {
  // ProcessJobRequest still has the last word, since it also looks at whether the extra slot is
  // taken.
  return m_jobs.size() < m_maxJobs || list.SingleDownloadLessThan(s_thinPipeThreshold);
}

// The path is storage/site/id, or storage/id when the site folder is empty.
FileLocation DownloadManager::JobFolder(unsigned long actionId, const Stringy& siteFolder) const {
  const Stringy id(actionId);
  if (siteFolder.GetLength() == 0) return FileLocation(m_storage, id.Text());
  return FileLocation(FileLocation(m_storage, siteFolder.Text()), id.Text());
}

FileLocation DownloadManager::MakeJobFolder(unsigned long actionId, const Stringy& siteFolder) const {
  if (siteFolder.GetLength() != 0) ForceDirectoryExistence(FileLocation(m_storage, siteFolder.Text()));
  const FileLocation folder = JobFolder(actionId, siteFolder);
  ForceDirectoryExistence(folder);
  return folder;
}

// The order of the tests matters. A running job is reported as such before its folder is looked
// at, and the ready marker wins over a "failed" entry. Only then do the wait for a retry and free
// slots count.
DownloadManager::Status DownloadManager::DownloadStatus(unsigned long actionId, const Stringy& siteFolder,
                                                        unsigned long& retryMinutes, bool skipRetryWait) const {
  if (m_notConfigured) return ConfigurationError;
  if (actionId == 0) return JobFailed;
  for (const ThreadableRef& job : m_jobs)
    if (Job(job)->GetID() == actionId) return JobInProgress;
  if (m_thinPipe && Job(*m_thinPipe)->GetID() == actionId) return JobInProgress;
  const FileLocation folder = JobFolder(actionId, siteFolder);
  std::uint64_t length = 0;
  // The marker "0" counts only at a length of exactly one byte; an empty one does not make the job
  // ready.
  if (IsFileOfLength(FileLocation(folder, "0"), &length) && length == 1) return JobReady;
  FileItem failed;
  if (failed.TryToGet(FileLocation(folder, "failed"))) return JobFailed;
  if (!skipRetryWait) {
    JobRetryState state(folder);
    // Works on a copy, so the caller's retryMinutes changes only when the answer is
    // JobWaitingForRetry.
    unsigned long current = retryMinutes;
    if (!state.TimeToRetry(JobThread::GetRetryIntervalMinutes(), JobThread::GetMaxRetryIntervalMinutes(), current)) {
      retryMinutes = current;
      return JobWaitingForRetry;
    }
  }
  if (m_jobs.size() >= m_maxJobs && m_thinPipe) return Busy;
  return NoJob;
}

DownloadManager::Status DownloadManager::ProcessJobRequest(unsigned long actionId, const Stringy& siteFolder,
                                                           const DownloadList& list,
                                                           const DownloadConfiguration& configuration,
                                                           bool countRetries) {
  const bool small = list.SingleDownloadLessThan(s_thinPipeThreshold);
  bool thinPipe = false;
  if (m_jobs.size() >= m_maxJobs) {
    // All ordinary places are taken: only a small download may go on, and only while the extra
    // slot is free.
    if (!small || m_thinPipe) return Busy;
    thinPipe = true;
  }
  try {
    const FileLocation folder = MakeJobFolder(actionId, siteFolder);
    ThreadableRef job(new JobThread(actionId, list, folder, configuration, countRetries));
    // The job is stored after Run has returned, so an exception from it leaves no entry behind
    // that takes up a place.
    job.Run();
    if (thinPipe)
      m_thinPipe = std::make_unique<ThreadableRef>(job);
    else
      m_jobs.push_back(job);
  } catch (...) {
    return ConfigurationError;
  }
  return JobInProgress;
}

// Takes at most one job out, and a timed out job counts as done. Moving from m_thinPipe leaves it
// null, which is what marks the slot as free again. The flag decides which side is looked at
// first, not whether the slot is looked at.
std::unique_ptr<ThreadableRef> DownloadManager::CollectFinished(bool thinPipeFirst) {
  const auto done = [](const ThreadableRef& job) { return job.GetFinished() || job.GetTimeoutAbort(); };
  if (thinPipeFirst && m_thinPipe && done(*m_thinPipe)) return std::move(m_thinPipe);
  for (auto it = m_jobs.begin(); it != m_jobs.end(); ++it) {
    if (!done(*it)) continue;
    // The reference is copied first, because erase destroys the element it points to.
    auto collected = std::make_unique<ThreadableRef>(*it);
    m_jobs.erase(it);
    return collected;
  }
  if (!thinPipeFirst && m_thinPipe && done(*m_thinPipe)) return std::move(m_thinPipe);
  return nullptr;
}

void DownloadManager::DoWork(unsigned long& finished, const Stringy&) {
  finished = 0;
  const std::unique_ptr<ThreadableRef> collected = CollectFinished(false);
  // The ID is given whether or not the job succeeded; 0 means that none was done.
  if (collected) finished = Job(*collected)->GetID();
}

bool DownloadManager::MoveFiles(unsigned long actionId, const Stringy& siteFolder, const FileLocation& target,
                                const DownloadList& list) {
  const FileLocation folder = JobFolder(actionId, siteFolder);
  try {
    ForceDirectoryExistence(target);
    for (unsigned long i = 0; i < list.GetCount(); ++i) {
      const DownloadFileInfo& entry = list.GetDownloadFileInfo(i);
      if (!entry.m_required) continue;
      // Goes from position to name: the file "2" gets the name of the entry at index 1. The list
      // therefore has to be in the same order as when the job was started.
      ForceMoveFile(FileLocation(folder, Stringy(i + 1).Text()), FileLocation(target, entry.GetName().Text()));
    }
    DeleteBelowDataDirectoryTree(folder, s_dataWord.Text());
    return true;
  } catch (...) {
    try {
      // The job folder goes after a failure as well. The inner try keeps an error in this removal
      // from leaving the method, which reports failure by its result.
      DeleteBelowDataDirectoryTree(folder, s_dataWord.Text());
    } catch (...) {
    }
    return false;
  }
}

void DownloadManager::Cancel(unsigned long actionId, const Stringy& siteFolder) {
  for (const ThreadableRef& job : m_jobs) {
    if (Job(job)->GetID() == actionId) {
      // A running job is only told to cancel; it stays in its place until it is collected, and its
      // folder is not touched here. The folder is deleted below only when no job has this ID.
      Job(job)->Cancel();
      return;
    }
  }
  if (m_thinPipe && Job(*m_thinPipe)->GetID() == actionId) {
    Job(*m_thinPipe)->Cancel();
    return;
  }
  try {
    DeleteBelowDataDirectoryTree(JobFolder(actionId, siteFolder), s_dataWord.Text());
  } catch (...) {
  }
}

void DownloadManager::Pause() {
  for (const ThreadableRef& job : m_jobs) Job(job)->Pause();
  if (m_thinPipe) Job(*m_thinPipe)->Pause();
}

void DownloadManager::Reset() {
  std::set<std::string> kept;
  for (const ThreadableRef& job : m_jobs) {
    Job(job)->Cancel();
    // The IDs have to be noted before the references are dropped, as the walk below uses them to
    // spare the folders of jobs that were just cancelled.
    kept.insert(std::to_string(Job(job)->GetID()));
  }
  m_jobs.clear();
  if (m_thinPipe) {
    Job(*m_thinPipe)->Cancel();
    kept.insert(std::to_string(Job(*m_thinPipe)->GetID()));
    m_thinPipe.reset();
  }
  if (m_notConfigured) return;
  for (FileLoop site(m_storage); site.Unfinished(); ++site) {
    if (!site.Item().IsDirectory()) {
      ForceNonexistence(site.Location());
      continue;
    }
    // A site folder is removed only if none of its job folders was kept.
    bool keepSite = false;
    for (FileLoop job(site.Location()); job.Unfinished(); ++job) {
      if (!job.Item().IsDirectory())
        ForceNonexistence(job.Location());
      else if (kept.count(job.Location().Name()) != 0)
        keepSite = true;
      else
        DeleteBelowDataDirectoryTree(job.Location(), s_dataWord.Text());
    }
    if (!keepSite) DeleteBelowDataDirectoryTree(site.Location(), s_dataWord.Text());
  }
}
