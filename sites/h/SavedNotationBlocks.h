// SavedNotationBlocks: what a site's data file, as last saved, holds of
// each content file's notation records, so that the next save copies the
// block of a notation file that has not changed since from that file
// instead of reading the notation file again. A save then reads only the
// notation files that changed, however large the site.
//
// A block is copied only when all of these hold: the site data file is
// still the file the last committed save wrote (same device, inode, size and
// modification time); the notation file object is the one whose block that
// save wrote, and nothing was written to it or its count changed since
// (NotationFile keeps that mark); and the copied block's record count is the
// notation file's. Otherwise the block is written from the notation file
// (NotationFile::WriteNotations). Either way the notation file's cached
// notations are released first, as WriteNotations does. Where each block went
// in the new file counts only once that file has replaced the old one
// (Commit); a save that fails leaves the old reference. Main thread only.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <utility>
#include <vector>

#include "BufferedFileWriter.h"
#include "FileLocation.h"

class NotationFile;

class SavedNotationBlocks {
public:
  SavedNotationBlocks() = default;
  ~SavedNotationBlocks();
  SavedNotationBlocks(const SavedNotationBlocks&) = delete;
  SavedNotationBlocks& operator=(const SavedNotationBlocks&) = delete;

  // A save begins: the data file at that location is opened as the source
  // of copies when it is the one last committed.
  void Begin(const FileLocation& dataFile);
  // Writes the notation file's block (its count and records) at the
  // writer's end, and notes where it went.
  void Write(NotationFile& file, BufferedFileWriter& writer);
  // The new file is in place at that location: it is the reference of the
  // next save, with the blocks noted since Begin.
  void Commit(const FileLocation& dataFile);

private:
  struct Identity {
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
  };
  static Identity IdentityOf(int descriptor);
  void CloseSource();
  // The count bytes at offset of the source, through the window; null when
  // the source does not hold them.
  const unsigned char* Bytes(std::uint64_t offset, std::uint64_t count);

  // The generation of the committed file (0: none), and its identity.
  std::uint64_t m_generation = 0;
  Identity m_identity;
  int m_source = -1;
  // A window of the source, read ahead, as the blocks come in file order.
  std::vector<unsigned char> m_window;
  std::uint64_t m_windowStart = 0;
  std::vector<std::pair<NotationFile*, std::uint64_t>> m_pending;
};
