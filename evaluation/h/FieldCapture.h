// FieldCapture: keeps the first N bytes of one header field's value (the
// rest is dropped), for the receivers that read a few named fields.
#pragma once

#include <cstddef>
#include <cstring>

#include "Data.h"
#include "DataReceiver.h"

template <std::size_t N>
class FieldCapture : public DataReceiver {
public:
  void Start() override { m_length = 0; }
  void Receive(ConstData bytes) override {
    const std::size_t room = N - m_length;
    const std::size_t take = bytes.Length() < room ? bytes.Length() : room;
    if (take) std::memcpy(m_bytes + m_length, bytes.m_start, take);
    m_length += take;
  }
  void Clear() { m_length = 0; }
  bool Empty() const { return m_length == 0; }
  ConstData Text() const { return ConstData(m_bytes, m_length); }
  bool Is(const char* text) const { return m_length == std::strlen(text) && std::memcmp(m_bytes, text, m_length) == 0; }

private:
  char m_bytes[N];
  std::size_t m_length = 0;
};
