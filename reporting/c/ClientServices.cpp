#include "ClientServices.h"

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
