// UploadManager: the worker that posts the files of the upload queue
// (buffer/"sha1") to the relay's post-file program, one chunk per POST. The
// server's "x-kld-upload-result: Success=<held>,<rate>,<limit>" says how much
// of the file it holds, so an upload resumes where it stopped; a file leaves
// the queue once the server holds all of it.
//
// Only entries named by 40 lower-case hexadecimal digits are posted, and
// only "_" followed by such a name is cleaned up after the clean-up age;
// anything else in the folder is left alone. Entries are taken by lstat and
// opened without following links. Positions are 64-bit and the range is
// printed in full, so files of 2 GiB and more go out whole; the last result
// saturates at 2147483647. A server count past the file's end skips the
// file until the next scan.
//
// The chunks of one file go through one KeptConnection: one worker thread
// and, while the server keeps it open, one connection (a new one only when
// the server closes). A file that starts or starts over (its probe) gets a
// new one; a file that is done or failed lets its connection go.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "AuthenticationHandler.h"
#include "BackgroundWorker.h"
#include "FileLocation.h"
#include "KeptConnection.h"
#include "Instant.h"
#include "Stringy.h"

// A queued file's name: the SHA-1 of its content, 40 lower-case hex digits.
bool IsQueueDigestName(const char* name);

class UploadManager : public BackgroundWorker {
public:
  UploadManager(const char* name, bool startPaused, const FileLocation& chunkLocation);
  ~UploadManager() override;

  std::uint32_t DoWork() override;

  // These store only while the worker is paused.
  void SetBufferDirectory(const char* folder);
  void SetParentURL(const char* url);
  void SetRootURL(const char* url);
  void SetChunkSize(unsigned long size);
  void SetThrottleKBPS(unsigned long long kbps);
  void SetCleanupHours(unsigned long hours);
  // The server credentials are always left empty.
  void SetAuthHandler(const char* proxyUser, const char* proxyPassword, const char* user, const char* password,
                      const char* proxyHost, unsigned short proxyPort);

  const Stringy& GetParentURL() const { return m_parentURL; }
  const Stringy& GetRootURL() const { return m_rootURL; }
  unsigned long GetChunkSize() const { return m_chunkSize; }
  unsigned long long GetThrottleKBPS() const { return m_throttleKBPS; }
  unsigned long GetCleanupHours() const { return m_cleanupHours; }
  long GetLastUploadResult() const { return m_lastResult; }

  FileLocation GetBufferDirectory(const char* sub) const;
  TimeInterval GetCleanupInterval() const;
  std::uint32_t BuildFileList();
  std::uint32_t UploadChunk();
  Stringy GetParentURL(const char* key, const char* name, std::uint64_t first, std::int64_t last,
                       std::uint64_t length) const;
  bool ParseResult(int postResult, int status, const char* value, const char* name);

  static bool AbortFlagChecker();
  static bool IsUploadManagerInstalled();
  static UploadManager& GetUploadManager();
  static bool IsRootServer(const char*) { return false; }

  // Seam: the clock that ages files still being placed.
  static Instant (*s_now)();
  // Seam: the clock the throttle measures a file's time with, in
  // microseconds (TimeMark by default).
  static std::int64_t (*s_throttleClock)();

private:
  struct QueuedFile {
    Stringy name;
    Instant modified;
  };
  void CheckInterrupt() const;
  // Copies the chunk [first, first + count) of the open queued file into the
  // chunk file at path.
  void CopyChunk(int in, std::uint64_t first, std::uint64_t count, const FileLocation& chunkFile) const;

  Stringy m_bufferDirectory;
  Stringy m_parentURL;
  Stringy m_rootURL;
  std::atomic<long> m_lastResult{0};
  std::uint32_t m_chunkSize = 131072;
  unsigned long long m_throttleKBPS = 0;
  std::uint32_t m_cleanupHours = 72;
  FileLocation m_chunkLocation;
  AuthenticationHandler m_auth;
  std::vector<QueuedFile> m_files;
  std::size_t m_index = 0;
  std::uint64_t m_offset = 0;
  std::uint64_t m_length = 0;
  std::uint32_t m_serverChunkLimit = 0;
  std::uint64_t m_serverRate = 0;
  std::int64_t m_fileStart = 0;
  std::uint64_t m_bytesSent = 0;
  std::uint32_t m_exceptionBackoff = 0;
  std::uint32_t m_failureBackoff = 0;
  std::unique_ptr<KeptConnection> m_connection;
  UploadManager* m_previous = nullptr;
};
