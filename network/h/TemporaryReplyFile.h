// TemporaryReplyFile: a new temporary client data file ("tvc" prefix) for
// one reply body, removed when the object goes, whatever happened to it (a
// failure to remove is ignored). Construction throws when no data folder is
// set.
#pragma once

#include "FileLocation.h"

class TemporaryReplyFile {
public:
  TemporaryReplyFile();
  ~TemporaryReplyFile();
  TemporaryReplyFile(const TemporaryReplyFile&) = delete;
  TemporaryReplyFile& operator=(const TemporaryReplyFile&) = delete;

  const FileLocation& Location() const { return m_location; }

private:
  FileLocation m_location;
};
