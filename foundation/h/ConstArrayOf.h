// Views and owned arrays of one element type.
//
// ConstArrayOf and ArrayOf are {start, end} views that own nothing; end is
// never before start, and start is null only when end is null. BufferOf is a
// write cursor over an array (the elements [start, start + count) are
// written), ConstBufferOf a read cursor ([readStart, readEnd) is unread).
// SizedAutoArray owns its elements and frees them; CreateArray makes one or
// throws std::bad_alloc (a count whose byte size does not fit counts as
// unallocatable).
#pragma once

#include <cstddef>
#include <limits>
#include <memory>
#include <new>

template <class T>
class ConstArrayOf {
 public:
  ConstArrayOf() = default;
  ConstArrayOf(const T* start, const T* end) : m_start(start), m_end(start ? end : nullptr) {}
  ConstArrayOf(const T* start, std::size_t count) : ConstArrayOf(start, start + count) {}

  const T* begin() const { return m_start; }
  const T* end() const { return m_end; }
  std::size_t Count() const { return static_cast<std::size_t>(m_end - m_start); }
  bool Empty() const { return m_start == m_end; }
  const T& operator[](std::size_t i) const { return m_start[i]; }

  const T* m_start = nullptr;
  const T* m_end = nullptr;
};

template <class T>
class ArrayOf {
 public:
  ArrayOf() = default;
  ArrayOf(T* start, T* end) : m_start(start), m_end(start ? end : nullptr) {}
  ArrayOf(T* start, std::size_t count) : ArrayOf(start, start + count) {}

  operator ConstArrayOf<T>() const { return ConstArrayOf<T>(m_start, m_end); }

  T* begin() const { return m_start; }
  T* end() const { return m_end; }
  std::size_t Count() const { return static_cast<std::size_t>(m_end - m_start); }
  T& operator[](std::size_t i) const { return m_start[i]; }

  T* m_start = nullptr;
  T* m_end = nullptr;
};

template <class T>
class BufferOf {
 public:
  BufferOf(T* start, T* end) : m_start(start), m_end(end) {}

  std::size_t Room() const { return static_cast<std::size_t>(m_end - m_start) - m_count; }
  // The caller checks Room() first.
  void Put(T value) { m_start[m_count++] = value; }
  ConstArrayOf<T> Written() const { return ConstArrayOf<T>(m_start, m_count); }
  void Clear() { m_count = 0; }

  T* m_start;
  T* m_end;
  std::size_t m_count = 0;
};

template <class T>
class ConstBufferOf {
 public:
  explicit ConstBufferOf(ConstArrayOf<T> array)
      : m_start(array.m_start), m_end(array.m_end), m_readStart(array.m_start), m_readEnd(array.m_end) {}

  bool Unfinished() const { return m_readStart != m_readEnd; }
  // The caller checks Unfinished() first.
  T Take() { return *m_readStart++; }

  const T* m_start;
  const T* m_end;
  const T* m_readStart;
  const T* m_readEnd;
};

template <class T>
class SizedAutoArray {
 public:
  SizedAutoArray() = default;
  SizedAutoArray(std::unique_ptr<T[]> elements, std::size_t count) : m_elements(std::move(elements)), m_count(count) {}

  T* Start() const { return m_elements.get(); }
  T* End() const { return m_elements.get() + m_count; }
  std::size_t Count() const { return m_count; }
  ArrayOf<T> View() const { return ArrayOf<T>(Start(), m_count); }

 private:
  std::unique_ptr<T[]> m_elements;
  std::size_t m_count = 0;
};

template <class T>
SizedAutoArray<T> CreateArray(std::size_t count) {
  if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_alloc();
  return SizedAutoArray<T>(std::unique_ptr<T[]>(new T[count]), count);
}
