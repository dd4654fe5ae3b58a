// Byte views: ConstData (read-only) and Data (writable).
//
// A view is a start and an end pointer into bytes that somebody else owns; it
// owns nothing and is passed by value. An operation that consumes part of a
// view returns the rest as a new view. Copies between views never fail: they
// copy what fits and return the rest. Only the one-byte append reports a full
// window, by throwing DataOverflow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "Exceptions.h"

typedef unsigned char u8;

DECLARE_EXCEPTION(DataOverflow, DebuggableException);

class Data;

class ConstData {
public:
  ConstData() = default;
  ConstData(const void* start, const void* end)
      : m_start(static_cast<const u8*>(start)), m_end(static_cast<const u8*>(end)) {}
  ConstData(const void* start, std::size_t length)
      : m_start(static_cast<const u8*>(start)), m_end(m_start + length) {}
  // A NUL-terminated text, without its NUL; null gives the empty view.
  ConstData(const char* text) : m_start(reinterpret_cast<const u8*>(text)), m_end(m_start + (text ? std::strlen(text) : 0)) {}
  ConstData(const std::string& text) : ConstData(text.data(), text.size()) {}

  std::size_t Length() const { return static_cast<std::size_t>(m_end - m_start); }
  bool Empty() const { return m_start == m_end; }
  bool Valid() const { return m_start <= m_end && (m_start != nullptr || m_end == nullptr); }
  const u8& operator[](std::size_t i) const { return m_start[i]; }
  const char* Chars() const { return reinterpret_cast<const char*>(m_start); }

  // The sub-view [s, e), for s <= e <= Length().
  ConstData Sub(std::size_t s, std::size_t e) const { return ConstData(m_start + s, m_start + e); }
  // The view without its first n bytes (n <= Length()).
  ConstData From(std::size_t n) const { return ConstData(m_start + n, m_end); }

  // Copies as many bytes as fit to the front of target (the ranges must not
  // overlap) and returns the uncopied rest of this view.
  ConstData operator>>(Data target) const;

  bool StartsWith(ConstData prefix) const;
  bool EndsWith(ConstData suffix) const;
  bool Contains(ConstData part) const;

  const u8* m_start = nullptr;
  const u8* m_end = nullptr;
};

class Data {
public:
  Data() = default;
  Data(void* start, void* end) : m_start(static_cast<u8*>(start)), m_end(static_cast<u8*>(end)) {}
  Data(void* start, std::size_t length) : m_start(static_cast<u8*>(start)), m_end(m_start + length) {}

  operator ConstData() const { return ConstData(m_start, m_end); }

  std::size_t Length() const { return static_cast<std::size_t>(m_end - m_start); }
  bool Empty() const { return m_start == m_end; }
  bool Valid() const { return m_start <= m_end && (m_start != nullptr || m_end == nullptr); }
  u8& operator[](std::size_t i) const { return m_start[i]; }

  // Copies as many bytes of source as fit to the front of this view and
  // returns the unfilled rest. Overlapping ranges are copied correctly.
  Data operator<<(ConstData source) const;

  u8* m_start = nullptr;
  u8* m_end = nullptr;
};

// Stores one byte at the front of the window and advances its start; throws
// DataOverflow on an empty window and changes nothing.
Data& operator<<(Data& window, unsigned char byte);

bool operator==(const ConstData& a, const ConstData& b);
inline bool operator!=(const ConstData& a, const ConstData& b) { return !(a == b); }
bool operator<(const ConstData& a, const ConstData& b);
bool operator<=(const ConstData& a, const ConstData& b);

// At the first unequal byte the difference of the two byte values; when one
// view is a prefix of the other -1, 0 or 1 by length.
std::int32_t Compare(ConstData a, ConstData b);
// The same, running from the last byte of each view towards the first.
std::int32_t CompareReversed(ConstData a, ConstData b);

std::string MakeString(ConstData bytes);
