// MemoryFile: written bytes kept in a fixed-size memory buffer, moved to a
// file on disk only when they outgrow it, and readable again from the start;
// and MemoryFileCloser, the LineReceiver that writes lines into one with a
// fixed line-break text.
//
// Guarantees:
// - Nothing touches the disk while the content fits the buffer: a write is
//   kept in memory when it leaves at least one byte of the buffer free; a
//   write that would fill it moves the content to the disk (it spills).
// - Spilled content lives in a working file under a fresh temporary name in
//   the location's folder, never at the location itself. WriteToFile moves
//   the complete content to the location in one rename (after forcing it to
//   the disk), so the location holds either its old file or the complete new
//   content, never a partial one, whenever the process stops.
// - Without WriteToFile, destroying the object deletes its working file and
//   any file at the location.
// - The working file always holds exactly the content: rewriting from the
//   start (Start, then writing) drops what lay beyond the new end.
// - A write either lands whole or throws. A failed spill leaves the content
//   in memory as it was; a failure while the content is on disk deletes the
//   working file and leaves the content empty.
// - Once WriteToFile has succeeded the content is fixed: writing throws
//   FileNotOpenError, and so does reading content that went to the disk
//   (content still in memory stays readable).
// - Content, position and length are 32-bit; a write that would take the
//   length to 4294967295 or beyond throws FileSizeOverflow and writes nothing.
// One thread uses an object at a time; the location object must outlive it.
#pragma once

#include <cstdint>
#include <memory>

#include "Buffer.h"
#include "Data.h"
#include "DataReceiver.h"
#include "FileHandle.h"
#include "FileLocation.h"
#include "Range.h"

class MemoryFile {
public:
  // A buffer of capacity bytes (0 counts as 1); position and length 0.
  // Nothing is created on disk.
  MemoryFile(const FileLocation& location, std::uint32_t capacity);
  // Closes the working file; unless kept, deletes it and the file at the
  // location. Never throws.
  ~MemoryFile();

  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  // Writes the bytes at the position; then the position moves past them and
  // the length becomes the position (what lay beyond is dropped).
  MemoryFile& operator<<(ConstData bytes);
  // Position 0, for reading the content from its start or writing it anew.
  void Start();
  // Reads at the position into the buffer's free space, as much as fits of
  // the content that remains, advancing the position and the buffer. In
  // memory a read at the end throws EndOfFileError; on disk it reads nothing.
  const MemoryFile& operator>>(Buffer& buffer) const;

  bool Unfinished() const { return m_position < m_length; }
  bool Finished() const { return !Unfinished(); }
  std::uint32_t Length() const { return m_length; }

  // Keeps the content at the location: in memory it is written out, on disk
  // the working file is completed; then it is renamed to the location,
  // replacing any file there. A failure deletes the working file, leaves the
  // location untouched and passes the exception on (content that was on disk
  // is then lost).
  void WriteToFile();

private:
  enum class Where {
    Memory,  // the buffer holds the content; no working file is open
    File,    // the open working file holds it
    Kept,    // it went to the disk and is now the file at the location
  };

  void Spill(ConstData bytes);
  void WriteInFile(ConstData bytes);
  void OpenWorkingFile();
  // Closes and deletes the working file; never throws.
  void DiscardWorkingFile() noexcept;
  // After the content on disk is lost: empty and in memory again.
  void Empty() noexcept;

  const FileLocation* m_location;
  mutable std::uint32_t m_position = 0;
  std::uint32_t m_length = 0;
  std::unique_ptr<u8[]> m_buffer;
  std::uint32_t m_capacity;
  FileWritingPath m_file;
  FileLocation m_workingFile;  // the working file's name while there is one
  Where m_where = Where::Memory;
  bool m_kept = false;
};

class MemoryFileCloser : public LineReceiver {
public:
  MemoryFileCloser(MemoryFile& target, ConstData lineBreak) : m_lineBreak(lineBreak), m_target(&target) {}

  // The target's Start: its content is rewritten from the start.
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

  ConstData m_lineBreak;
  MemoryFile* m_target;
};
