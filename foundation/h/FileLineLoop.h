// FileLineLoop: walks the lines of an open file through a buffer its caller
// provides, without allocating.
//
// CR, LF, CR LF and LF CR end a line (CR CR and LF LF are two endings, as in
// LineMaker). Each step gives the current line without its ending, and the
// ending itself (empty, one byte or two); both are views into the caller's
// storage, valid until the next step. A break byte at the end of the bytes
// read so far is judged only once the byte after it is known, so a pair is
// never split by a refill, except as follows.
//
// A line longer than the storage comes out in pieces of the storage's
// length, each with an empty ending, the last piece with the line's ending;
// joining the pieces up to a non-empty ending gives the line. A line that
// starts at the storage's start and whose pending break byte is the
// storage's last byte comes out with an empty ending too, followed by an
// empty piece with the ending. With a storage of
// one byte a break pair is given as two one-byte endings. Every step moves
// on, whatever the storage's size; an empty storage is refused at Start with
// DataOverflow. Callers give storage far longer than their lines.
//
// The loop is finished when the file has no more bytes at the reader's
// position and the current line starts at the end of the bytes read. Read
// errors of the reader pass on; the loop itself throws nothing else. The
// path must outlive the loop.
#pragma once

#include <cstdint>

#include "Data.h"
#include "FileHandle.h"
#include "FileReader.h"

class FileLineLoop {
public:
  // Not started: finished.
  explicit FileLineLoop(Data storage);
  FileLineLoop(Data storage, const FileReadingPath& path, std::uint64_t start);

  // Binds the reader to the path at byte start, fills the storage and finds
  // the first line.
  void Start(const FileReadingPath& path, std::uint64_t start);
  // Moves to the next line.
  FileLineLoop& operator++();

  ConstData Line() const { return m_line; }
  ConstData LineEnding() const { return m_lineEnding; }
  bool Finished() const;
  bool Unfinished() const { return !Finished(); }

  // The first CR or LF of the bytes, or their end.
  static const u8* FindLineEnd(ConstData bytes);
  // The ending that begins rest, which starts at a line's first CR or LF (or
  // is empty): empty for empty rest; for one byte that byte when atEnd, else
  // empty (its partner may follow); otherwise the first two bytes when they
  // are CR LF or LF CR, else the first byte.
  static ConstData InitialLineEnding(ConstData rest, bool atEnd);

private:
  // Reads what the file has, up to the length of d, into d; filled becomes
  // the end of the bytes read.
  void ReadFromFile(Data d);
  void ScanForLine(const u8* lineStart, const u8* scanFrom);
  // A line with an undecided ending is moved to the storage's start and
  // completed with bytes from the file, where there is room.
  void CompleteLine();

  Data m_storage;
  FileReader m_reader;
  u8* m_filled = nullptr;  // null until started
  ConstData m_line;
  ConstData m_lineEnding;
};
