// JobThread: fetches the required files of one download job into its job
// folder on a thread of its own, and JobRetryState, the job's retry record.
//
// For each required file the job's configuration hands out sources one
// after another and the resumable transfer fetches the file from the first
// that works. The job ends with one marker in its folder: "0" (exactly "A")
// when every required file is there, "failed" (failure texts appended) when
// it failed for good, or the retry record "retry" (three 32-bit big-endian
// words: tag 16, failure count, minute of the last failure) when it failed
// in a way worth retrying. No marker at all: a stop of the process, a pause,
// or a retryable failure the caller did not want counted. An exception that
// is neither a stop nor a file error is counted as a retryable failure, so
// a job never wedges without a marker forever.
//
// The download settings are process-wide statics guarded by one lock; the
// manager copies them from the client settings before its status queries.
#pragma once

#include <cstdint>
#include <mutex>

#include "DownloadConfiguration.h"
#include "DownloadList.h"
#include "FileLocation.h"
#include "HttpRestartableHandler.h"
#include "Instant.h"
#include "Stringy.h"
#include "Threadable.h"

class JobRetryState {
public:
  static constexpr std::uint32_t cRecordTag = 16;

  explicit JobRetryState(const FileLocation& jobFolder) : m_folder(jobFolder) {}

  // True when the record opens and all three words are read; otherwise the
  // state becomes tag 16, count 0, last 0.
  bool ReadRetryData();
  // Creates or truncates the record; nothing when it cannot be made.
  void WriteRetryData();
  void DeleteRetryState();
  // Whether the wait after the last failure is over; current receives the
  // wait in minutes (interval doubled per failure after the first, capped).
  // A record in the future (the clock went back) counts as due.
  bool TimeToRetry(unsigned long intervalMinutes, unsigned long maxIntervalMinutes,
                   unsigned long& currentIntervalMinutes);

  std::uint32_t m_tag = cRecordTag;
  std::uint32_t m_count = 0;
  std::uint32_t m_lastFailure = 0;

  // Whole minutes since 1970, low 32 bits; tests replace the clock.
  static std::uint32_t NowMinutes();
  static std::uint32_t (*s_clockMinutes)();

private:
  FileLocation Record() const;
  FileLocation m_folder;
};

class JobThread : public Threadable {
public:
  JobThread(unsigned long actionId, const DownloadList& list, const FileLocation& jobFolder,
            const DownloadConfiguration& configuration, bool countRetries);

  void Main() override;
  ~JobThread() override = default;

  unsigned long GetID() const { return m_actionId; }
  bool GetSuccess() const { return m_success; }
  const DownloadList& GetDownloadList() const { return m_list; }
  void Cancel() { m_transfer.Cancel(); }
  void Pause() { m_transfer.Pause(); }

  void HandleRetryFailure(const char* text);
  void DeleteRetryState();

  // Call only inside a handler: rethrows and sorts the exception into the
  // retry text or the failure text; a stop or a cancel passes on.
  static void HandleDownloadException(Stringy& retryText, Stringy& failureText);
  // Appends the text's bytes to "failed"; nothing when it cannot be opened.
  static void AppendToFailedFile(const FileLocation& jobFolder, const char* text);
  // One line "At hh:mm:ss +hhmm - text" appended to the debug-out file, when
  // one is set; the text is written byte for byte.
  static void DebugOut(const Stringy& text);
  static void SetDebugOutPath(const Stringy& path);
  static Stringy GetDebugOutPath();

  static void SetMaxRetries(unsigned long value);
  static unsigned long GetMaxRetries();
  static void SetRetryIntervalMinutes(unsigned long value);
  static unsigned long GetRetryIntervalMinutes();
  static void SetMaxRetryIntervalMinutes(unsigned long value);
  static unsigned long GetMaxRetryIntervalMinutes();
  static void SetDownloadLimitBytesPerSecond(unsigned long value);
  static unsigned long GetDownloadLimitBytesPerSecond();
  static void SetThrottleGroup(const Stringy& value);
  static Stringy GetThrottleGroup();
  static void SetDownloadInactivityTimeout(unsigned long seconds);
  static TimeInterval GetInactivityTimeout();
  static void SetDataPath(const char* word);
  static Stringy GetDataDir();

private:
  void Run();
  // The current file from the current source: finished at once when its
  // verified blocks already make it whole; otherwise requested, and
  // requested once more from 0 when the server refuses the resume point.
  void Fetch(AuthenticationHandler& authentication);
  void Request(AuthenticationHandler& authentication);

  DownloadList m_list;
  DownloadConfiguration m_configuration;
  FileLocation m_folder;
  std::uint32_t m_actionId;
  bool m_countRetries;
  bool m_success = false;
  HttpRestartableHandler m_transfer;

  static std::recursive_mutex m_settingLock;
  static std::recursive_mutex m_debugOutLock;
  static std::uint32_t m_retryIntervalMinutes;
  static std::uint32_t m_maxRetryIntervalMinutes;
  static std::uint32_t m_maxRetries;
  static std::uint32_t m_downloadLimitBytesPerSecond;
  static Stringy m_throttleGroup;
  static TimeInterval m_inactivityTimeout;
  static Stringy cDataDir;
  static Stringy m_debugOutPath;
};
