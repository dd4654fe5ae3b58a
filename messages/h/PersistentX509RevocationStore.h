// PersistentX509RevocationStore: keeps X509RevocationStore::The() in one
// file ("__revocations", the CRL set form) across restarts.
//
// Load replaces the store by the file's CRLs; a missing file leaves it as
// it is, and a file that cannot be read, is 4 GiB or larger, or does not
// decode leaves the store empty. Store writes the file when the store holds
// CRLs: the bytes go to a new temporary file beside it, are forced to the
// disk and renamed over the old file, so a crash leaves the old file or the
// new one whole (a temporary file may be left behind). Storing an empty
// store leaves the file as it is. Neither throws: each failure is a line
// for the debug-log hook (MessagesDebugLog.h). Main thread only.
#pragma once

#include "FileLocation.h"

class PersistentX509RevocationStore {
public:
  // Makes sure the store exists, then loads the file.
  explicit PersistentX509RevocationStore(const FileLocation& location);
  // Stores.
  ~PersistentX509RevocationStore();
  PersistentX509RevocationStore(const PersistentX509RevocationStore&) = delete;
  PersistentX509RevocationStore& operator=(const PersistentX509RevocationStore&) = delete;

  void Load();
  void Store();

private:
  FileLocation m_location;
};

// Writes the process-wide store to the file as Store does; never throws.
void SerializeRevocationStore(const FileLocation& location);
