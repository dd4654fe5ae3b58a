#include "PersistentX509RevocationStore.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include "FileHandle.h"
#include "FileItem.h"
#include "FileUtilities.h"
#include "FileWriter.h"
#include "MessagesDebugLog.h"
#include "ReadX509File.h"
#include "TemporaryFile.h"
#include "X509RevocationStore.h"

namespace {

constexpr std::uint64_t kLargestFile = 0xFFFFFFFFu;  // 4 GiB and more is refused

bool Exists(const FileLocation& location) {
  FileItem item;
  return item.TryToGet(location);
}

}  // namespace

PersistentX509RevocationStore::PersistentX509RevocationStore(const FileLocation& location) : m_location(location) {
  X509RevocationStore::The();
  Load();
}

PersistentX509RevocationStore::~PersistentX509RevocationStore() { Store(); }

void PersistentX509RevocationStore::Load() {
  const char* path = m_location.FullPathName();
  X509RevocationStore& store = X509RevocationStore::The();
  try {
    if (!Exists(m_location)) return;
    std::string bytes;
    try {
      bytes = ReadFileBytes(m_location, kLargestFile + 1);
    } catch (const FileSizeOverflow&) {
      store.Clear();
      MessagesDebugLine("Failed to load revocation store (too large).", path);
      return;
    }
    ConstBuffer in{ConstData(bytes)};
    store.Read(in);
  } catch (const ReadX509_CRLStackFailed&) {
    store.Clear();
    MessagesDebugLine("Failed to load revocation store (damaged).", path);
  } catch (const std::exception& failure) {
    store.Clear();
    MessagesDebugLine("Failed to load revocation store.", (std::string(path) + ": " + failure.what()).c_str());
  } catch (...) {
    store.Clear();
    MessagesDebugLine("Failed to load revocation store.", path);
  }
}

void PersistentX509RevocationStore::Store() { SerializeRevocationStore(m_location); }

void SerializeRevocationStore(const FileLocation& location) {
  const char* path = location.FullPathName();
  try {
    X509RevocationStore& store = X509RevocationStore::The();
    unsigned long size = store.WrittenSizeBound();
    if (size == 0 || store.IsEmpty()) return;
    std::string bytes(size, '\0');
    Buffer out(&bytes[0], bytes.size());
    store.Write(out);
    TemporaryFileLocation temporary(FileUtilities::DirectoryName(location));
    {
      FileWritingPath file(temporary, FileWritingPath::OpenExistingFile());
      FileWriter writer(file, 0);
      writer << out.Written();
      file.Flush();
    }
    if (std::rename(temporary.Location().FullPathName(), path) != 0) FileUtilities::ThrowError(errno);
    FileUtilities::SyncFolder(FileUtilities::DirectoryName(location));
  } catch (const std::exception& failure) {
    MessagesDebugLine("Failed to store revocation store.", (std::string(path) + ": " + failure.what()).c_str());
  } catch (...) {
    MessagesDebugLine("Failed to store revocation store.", path);
  }
}
