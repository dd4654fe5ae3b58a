// Fixed-capacity text values and ropes of views.
//
// ConstDataOfCapacity<N> is what the text converters return by value: up to N
// bytes followed by a NUL. ConstDataRopeReference reads an array of views as
// one text; its owner keeps the array.
#pragma once

#include <cstdint>
#include <string>

#include "Buffer.h"

DECLARE_EXCEPTION(ConstDataCapacityExceeded, DebuggableException);

struct ConstDataRopeReference {
  const ConstData* first = nullptr;
  const ConstData* end = nullptr;
};

// The sum of the piece lengths.
std::uint32_t TotalLength(ConstDataRopeReference rope);
// Writes the pieces in order; a piece that does not fit is cut and the rest
// write nothing.
Data operator<<(Data target, ConstDataRopeReference rope);
Buffer& operator<<(Buffer& out, ConstDataRopeReference rope);
std::string MakeString(ConstDataRopeReference rope);

template <std::size_t N>
class ConstDataOfCapacity {
public:
  ConstDataOfCapacity() { m_bytes[0] = 0; }
  ConstDataOfCapacity(ConstData text) {
    if (text.Length() > N) throw ConstDataCapacityExceeded();
    m_length = static_cast<std::uint32_t>(text.Length());
    text >> Data(m_bytes, N);
    m_bytes[m_length] = 0;
  }
  ConstDataOfCapacity(ConstDataRopeReference rope) {
    std::uint32_t length = TotalLength(rope);
    if (length > N) throw ConstDataCapacityExceeded();
    m_length = length;
    Data(m_bytes, N) << rope;
    m_bytes[m_length] = 0;
  }

  operator ConstData() const { return ConstData(m_bytes, m_length); }
  std::uint32_t Length() const { return m_length; }
  const char* CString() const { return reinterpret_cast<const char*>(m_bytes); }
  std::string String() const { return std::string(CString(), m_length); }
  const u8* Bytes() const { return m_bytes; }

private:
  std::uint32_t m_length = 0;
  u8 m_bytes[N + 1];
};
