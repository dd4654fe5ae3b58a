// MemoryFile: written bytes kept in a fixed-size memory buffer, moved into
// the file at its location only when they outgrow it, and readable again from
// the start; and MemoryFileCloser, the LineReceiver that writes lines into one
// with a fixed line-break text.
//
// Guarantees:
// - Nothing touches the disk while the content fits the buffer: a write stays
//   in memory when it leaves at least one byte of the buffer free; a write
//   that would fill it moves the content into the file (it spills): the file
//   at the location is created, or emptied when it exists.
// - The content is always [0, Length()): a write ends the content at its own
//   end, so rewriting from the start (Start, then writing) drops what lay
//   beyond, in memory and in the file alike. Reads never go past the content.
// - A write either lands whole or throws. A failed spill leaves the content
//   in memory as it was; a failure while the content is in the file closes
//   and deletes the file and leaves the content empty.
// - WriteToFile leaves the file at the location holding exactly the content,
//   and it stays there; a failure deletes the file and passes on. Afterwards
//   the content is fixed: writing throws FileNotOpenError, and so does
//   reading content that had spilled (content still in memory stays
//   readable).
// - Without WriteToFile, destroying the object deletes whatever file is at
//   the location, whether this object made it or not.
// - Position and length are 32-bit: a write that would take the length to
//   4294967295 or beyond throws FileSizeOverflow and writes nothing.
// The file is written in place: a process that stops while the content is in
// the file leaves the content so far at the location. One thread uses an
// object at a time; the location object must outlive it.
#pragma once

#include <cstdint>
#include <memory>

#include "Data.h"
#include "DataReceiver.h"
#include "FileHandle.h"
#include "FileLocation.h"
#include "Range.h"

class Buffer;

class MemoryFile {
public:
  // A buffer of capacity bytes (0 counts as 1); position and length 0.
  // Nothing is created on disk.
  MemoryFile(const FileLocation& location, std::uint32_t capacity);
  // Closes the file; unless kept, deletes the file at the location. Never
  // throws.
  ~MemoryFile();

  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  // Writes the bytes at the position; the position moves past them and the
  // length becomes the position.
  MemoryFile& operator<<(ConstData bytes);
  // Position 0, for reading the content from its start or writing it anew.
  void Start();
  // Reads at the position into the buffer's free space, as much as fits of
  // the content that remains, advancing the position and the buffer. At the
  // end of the content a read in memory throws EndOfFileError and a read in
  // the file reads nothing; a file cut shorter than the content by someone
  // else throws EndOfFileError.
  const MemoryFile& operator>>(Buffer& buffer) const;

  // Drops the content from length on (nothing when it is not shorter than
  // length, in memory and in the file alike); the position goes to the new
  // end, so the next write follows it. After WriteToFile: FileNotOpenError.
  void Truncate(std::uint32_t length);

  bool Unfinished() const { return m_position < m_length; }
  bool Finished() const { return !Unfinished(); }
  std::uint32_t Length() const { return m_length; }

  // Keeps the content on disk: content in memory is written into the file
  // (created, or emptied when it exists); then the file is closed. A second
  // call does nothing.
  void WriteToFile();

private:
  void Spill(ConstData bytes);
  void WriteInFile(ConstData bytes);
  // Closes the file and deletes the file at the location; never throws.
  void Discard() noexcept;
  // The same, after a failure while the content is in the file: the
  // content is then empty, in memory.
  void DiscardContent() noexcept;

  const FileLocation* m_location;
  mutable std::uint32_t m_position = 0;
  std::uint32_t m_length = 0;
  std::unique_ptr<u8[]> m_buffer;
  std::uint32_t m_capacity;
  FileWritingPath m_file;
  bool m_inFile = false;  // the content went to the file (open, or kept)
  bool m_kept = false;
};

class MemoryFileCloser : public LineReceiver {
public:
  MemoryFileCloser(MemoryFile& target, ConstData lineBreak) : m_lineBreak(lineBreak), m_target(&target) {}

  // The target's Start, and its content is emptied: the lines rewrite it.
  void Start(std::uint32_t position) override;
  void Receive(ConstData bytes) override;
  // Writes the line-break text, whatever the break was.
  void ReceiveLineBreak(Range<std::uint32_t> lineBreak) override;
  void ReceiveEnd(std::uint32_t position) override;

  // The break texts, built on first use.
  static const ConstData& cr();       // "\r"
  static const ConstData& lf();       // "\n"
  static const ConstData& crlf();     // "\r\n"
  static const ConstData& space();    // " "
  static const ConstData& nothing();  // empty

private:
  ConstData m_lineBreak;
  MemoryFile* m_target;
};
