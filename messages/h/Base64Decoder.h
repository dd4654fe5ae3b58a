// Base64 decoding (the RFC 2045 alphabet): the Base64Decoder filter and the
// Base64DecodingDataMaker, which decodes the lines of a body into bytes.
//
// Decoding never fails on bad input: every byte outside the alphabet (the "="
// pad, white space, line breaks, anything else) is skipped, pads are not
// verified, and a group that stops early yields the whole bytes it holds;
// leftover bits (fewer than 8) are dropped at the end. State carries over
// between calls, so the text may be split anywhere. The only error is
// DataOverflow, when the filter is handed an output buffer with no room and
// has a byte to write. Nothing allocates: the maker decodes through an
// 80-byte buffer on the stack.
#pragma once

#include <array>
#include <cstdint>

#include "Buffer.h"
#include "DataReceiver.h"

namespace base64_detail {
constexpr std::array<signed char, 256> MakeCharacterValues() {
  std::array<signed char, 256> table{};
  for (auto& entry : table) entry = -1;
  for (int i = 0; i < 26; ++i) {
    table['A' + i] = static_cast<signed char>(i);
    table['a' + i] = static_cast<signed char>(26 + i);
  }
  for (int i = 0; i < 10; ++i) table['0' + i] = static_cast<signed char>(52 + i);
  table['+'] = 62;
  table['/'] = 63;
  return table;
}
}  // namespace base64_detail

class Base64Decoder : public DataFilter {
public:
  using DataFilter::operator();

  // The value of each byte in the alphabet, -1 for every other byte.
  static constexpr std::array<signed char, 256> characterValues = base64_detail::MakeCharacterValues();
  // Whether characterValues is exactly the RFC 2045 alphabet.
  static bool TableIsCorrect();

  // Forgets any undecoded bits.
  void Reset() {
    m_bits = 0;
    m_bitCount = 0;
  }

  // Decodes from in into out until in is used up or out is full.
  void operator()(ConstBuffer& in, Buffer& out) override;

  std::uint32_t m_bits = 0;      // decoded bits; the low m_bitCount not yet output
  unsigned char m_bitCount = 0;  // below 8 after every output byte
};

class Base64DecodingDataMaker : public LineReceiver {
public:
  Base64DecodingDataMaker() = default;
  explicit Base64DecodingDataMaker(DataReceiver& out) : m_receiver(&out) {}

  // Clears the decoder and starts the receiver.
  void Start(std::uint32_t position) override;
  // Decodes the text, handing the receiver each filled 80-byte buffer and
  // what the last one holds.
  void Receive(ConstData text) override;
  // Line breaks carry nothing in base64.
  void ReceiveLineBreak(Range<std::uint32_t>) override {}
  void ReceiveEnd(std::uint32_t position) override;

  Base64Decoder m_decoder;
  DataReceiver* m_receiver = nullptr;

private:
  DataReceiver& Out() const { return m_receiver ? *m_receiver : DataReceiver::ignore(); }
};
