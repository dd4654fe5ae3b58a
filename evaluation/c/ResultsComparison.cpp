#include "ResultsComparison.h"

#include <cstring>

#include "Buffer.h"
#include "FileHandle.h"
#include "FileItem.h"
#include "FileReader.h"

bool ResultsFileExists(const FileLocation& location) {
  FileItem item;
  return item.TryToGet(location) && item.IsFile();
}

bool ResultsDiffer(MemoryFile& collected, const FileLocation& kept) {
  FileItem item;
  const bool exists = item.TryToGet(kept) && item.IsFile();
  if (collected.Length() == 0) return exists && item.Length() != 0;
  if (!exists || item.Length() != collected.Length()) return true;
  FileReadingPath path(kept);
  if (path.Length() != collected.Length()) return true;
  FileReader reader(path, 0);
  collected.Start();
  BufferOfSize<4096> ours;
  BufferOfSize<4096> theirs;
  while (collected.Unfinished()) {
    ours.Restart();
    collected >> ours;
    theirs.Restart();
    reader >> Data(theirs.m_start, ours.UsedLength());
    if (std::memcmp(ours.m_start, theirs.m_start, ours.UsedLength()) != 0) return true;
  }
  return false;
}
