// Cursors over byte views.
//
// Buffer is a write position: the bytes written so far are [start, next), the
// free window is [next, end). ConstBuffer is a read position: the bytes
// consumed are [start, next), the unread rest is [next, end). BufferOfSize
// carries its bytes inside itself; BufferMaster is a buffer whose filled part
// is a queue drained from the front.
#pragma once

#include "Data.h"

class Buffer {
public:
  Buffer() = default;
  Buffer(Data area) : m_next(area.m_start), m_end(area.m_end), m_start(area.m_start) {}
  Buffer(void* start, std::size_t length) : Buffer(Data(start, length)) {}

  // The free window; store the rest a writer returns with Advance.
  Data Window() const { return Data(m_next, m_end); }
  void Advance(Data rest) { m_next = rest.m_start; }
  ConstData Written() const { return ConstData(m_start, m_next); }

  bool Exhausted() const { return m_next == m_end; }
  std::size_t UnusedLength() const { return static_cast<std::size_t>(m_end - m_next); }
  std::size_t UsedLength() const { return static_cast<std::size_t>(m_next - m_start); }
  void Restart() { m_next = m_start; }

  u8* m_next = nullptr;
  u8* m_end = nullptr;
  u8* m_start = nullptr;
};

class ConstBuffer {
public:
  ConstBuffer() = default;
  ConstBuffer(ConstData bytes) : m_next(bytes.m_start), m_end(bytes.m_end), m_start(bytes.m_start) {}

  ConstData Rest() const { return ConstData(m_next, m_end); }
  ConstData Consumed() const { return ConstData(m_start, m_next); }
  void Advance(ConstData rest) { m_next = rest.m_start; }

  bool Exhausted() const { return m_next == m_end; }
  std::size_t UnreadLength() const { return static_cast<std::size_t>(m_end - m_next); }
  void Restart() { m_next = m_start; }

  const u8* m_next = nullptr;
  const u8* m_end = nullptr;
  const u8* m_start = nullptr;
};

// Writes as much of bytes as fits into the free window and advances next.
Buffer& operator<<(Buffer& out, ConstData bytes);
// Appends one byte; throws DataOverflow on a full buffer and changes nothing.
Buffer& operator<<(Buffer& out, unsigned char byte);
inline Buffer& operator<<(Buffer& out, char byte) { return out << static_cast<unsigned char>(byte); }
// Moves min(unread, free) bytes from in to out and advances both.
Buffer& operator<<(Buffer& out, ConstBuffer& in);

template <std::size_t N>
class BufferOfSize : public Buffer {
public:
  BufferOfSize() : Buffer(Data(m_bytes, N)) {}
  BufferOfSize(const BufferOfSize& other) : Buffer(Data(m_bytes, N)) { CopyFrom(other); }
  BufferOfSize& operator=(const BufferOfSize& other) {
    if (this != &other) CopyFrom(other);
    return *this;
  }

private:
  void CopyFrom(const BufferOfSize& other) {
    std::memcpy(m_bytes, other.m_bytes, N);
    m_next = m_bytes + other.UsedLength();
  }

  u8 m_bytes[N];
};

class BufferMaster : public Buffer {
public:
  using Buffer::Buffer;
  // Removes the first n bytes of the filled part.
  void ShiftOut(std::size_t n);
};
