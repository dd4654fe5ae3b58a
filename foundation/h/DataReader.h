// DataReader: the pull interface of byte streams, and PushBackDataReader,
// which lets a parser give bytes back to be read again.
//
// A reader's Buffer form reads what is there, up to the buffer's free space,
// and advances the buffer's cursor; its Data form fills the whole view or
// throws. A PushBackDataReader returns the bytes given back first, oldest
// first, and only then bytes of its source. Its store holds 1,024 bytes; a
// PushBack that does not fit throws PushBackBufferOverflow and stores
// nothing. A reader without a source answers Finished once its store is
// empty and throws FileNotOpenError when it would have to read the source.
// The source is not owned and must outlive the reader.
#pragma once

#include "Buffer.h"
#include "Data.h"

class DataReader {
public:
  virtual ~DataReader() = default;

  virtual bool Finished() const = 0;
  virtual bool Unfinished() const = 0;
  virtual DataReader& operator>>(Buffer& buffer) = 0;
  virtual DataReader& operator>>(Data bytes) = 0;
};

class PushBackDataReader : public DataReader {
public:
  static constexpr std::size_t cCapacity = 1024;

  // Without a source; the store is empty.
  PushBackDataReader();
  explicit PushBackDataReader(DataReader& source);
  // The store points into the object itself, so it is never copied.
  PushBackDataReader(const PushBackDataReader&) = delete;
  PushBackDataReader& operator=(const PushBackDataReader&) = delete;

  void SetSource(DataReader& source) { m_source = &source; }

  // Appends the bytes after those already given back.
  void PushBack(ConstData bytes);

  // True while bytes are given back; otherwise the source's answer.
  bool Unfinished() const override;
  bool Finished() const override { return !Unfinished(); }
  PushBackDataReader& operator>>(Buffer& buffer) override;
  PushBackDataReader& operator>>(Data bytes) override;

private:
  DataReader& Source() const;

  u8 m_area[cCapacity];
  BufferMaster m_store;  // [start, next): given back, not yet read again
  DataReader* m_source = nullptr;
};
