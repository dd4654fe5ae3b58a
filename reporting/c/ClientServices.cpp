#include "ClientServices.h"

#include <time.h>

UploadManager::UploadManager(const char* name, bool, const FileLocation& temporaryLocation)
    : m_name(name ? name : ""), m_temporaryLocation(temporaryLocation) {}

namespace {
FileLocation& BufferDirectory() {
  static FileLocation folder;
  return folder;
}
}  // namespace

void ArchiveManager::SetBufferDirectory(const FileLocation& folder) { BufferDirectory() = folder; }
const FileLocation& ArchiveManager::GetBufferDirectory() { return BufferDirectory(); }

ArchiveManager& ArchiveManager::The() {
  static ArchiveManager manager;
  return manager;
}

ClientAPIManager& ClientAPIManager::The() {
  static ClientAPIManager manager;
  return manager;
}

void ClientAPIManager::DoWork(const TimeInterval& interval) {
  const std::int64_t microseconds = interval.Microseconds();
  if (microseconds <= 0) return;
  timespec wait{static_cast<time_t>(microseconds / 1000000), static_cast<long>(microseconds % 1000000) * 1000};
  // Once: a signal (a stop request) ends the wait early.
  ::nanosleep(&wait, nullptr);
}
