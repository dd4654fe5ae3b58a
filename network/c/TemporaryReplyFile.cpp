/*
 * Holds a temporary file location for its lifetime and swallows errors on removal, since a
 * destructor must not throw.
 */
#include "TemporaryReplyFile.h"

#include "FileUtilities.h"
#include "StoragePath.h"

TemporaryReplyFile::TemporaryReplyFile() { TemporaryClientDataFileLocation(m_location, "tvc"); }

TemporaryReplyFile::~TemporaryReplyFile() {
  try {
    FileUtilities::ForceNonexistence(m_location);
  } catch (...) {
  }
}
