/*
 * Creates a file under a drawn name and removes it when the last of the objects sharing it goes
 * away. CreateIn makes the file and keeps only its location, not an open descriptor. Copies join
 * the same holder count, and whoever leaves it must test for the last holder and delete before
 * letting go.
 */
#include "TemporaryFile.h"

#include <fcntl.h>

#include <cerrno>

#include "FileErrors.h"
#include "FileHandle.h"
#include "FileUtilities.h"
#include "FileUtilitiesPL.h"

TemporaryFileLocation::NameDraw TemporaryFileLocation::s_nameDraw = &FileUtilitiesPL::GetTemporaryFileLocation;

TemporaryFileLocation::TemporaryFileLocation() { CreateIn(FileUtilitiesPL::GetTempDirectory()); }

TemporaryFileLocation::TemporaryFileLocation(const FileLocation& folder) { CreateIn(folder); }

TemporaryFileLocation::TemporaryFileLocation(const TemporaryFileLocation& other)
    : ReferenceCounterPL(other), m_location(other.m_location) {}

TemporaryFileLocation& TemporaryFileLocation::operator=(const TemporaryFileLocation& other) {
  if (this == &other) return *this;
  // Delete works on m_location, so it must run before the new location is stored.
  if (IsLastHolder()) Delete();
  ReleaseHolder();
  ShareWith(other);
  m_location = other.m_location;
  return *this;
}

TemporaryFileLocation::~TemporaryFileLocation() {
  if (IsLastHolder()) Delete();
}

void TemporaryFileLocation::Create(const FileLocation& folder) {
  if (IsLastHolder()) Delete();
  ReleaseHolder();
  // Cleared first, so that if CreateIn throws, no later Delete goes after the old path.
  m_location = FileLocation();
  CreateIn(folder);
}

void TemporaryFileLocation::Delete() {
  // An empty path means there is no file to remove.
  if (m_location.FullPathName()[0] == '\0') return;
  try {
    FileUtilities::ForceNonexistence(m_location);
  } catch (...) {
  }
}

// O_EXCL fails on anything already at the name, a link included; O_NOFOLLOW
// says so once more, and the open adds O_CLOEXEC.
void TemporaryFileLocation::CreateIn(const FileLocation& folder) {
  for (int draw = 1;; ++draw) {
    FileLocation candidate = s_nameDraw(folder);
    int descriptor = RETRY_open3(candidate.FullPathName(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    if (descriptor >= 0) {
      m_location = candidate;
      if (RETRY_close(descriptor) != 0) {
        // Saved before Delete, whose own system calls may change errno.
        int error = errno;
        Delete();
        m_location = FileLocation();
        FileErrors::Throw(FileErrors::Mapping::WritingPath, error);
      }
      return;
    }
    int error = errno;
    // Only a name already taken earns another draw, up to cNameDraws in total.
    if (error != EEXIST || draw == cNameDraws) FileErrors::Throw(FileErrors::Mapping::WritingPath, error);
  }
}
