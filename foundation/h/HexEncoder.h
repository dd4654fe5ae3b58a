// HexEncoder: the DataFilter that writes bytes as lower-case hexadecimal text,
// two digits per byte, most significant digit first.
//
// When the output has room for only the first digit of a byte, that digit is
// written and the second is held back and written first by the next call; a
// held digit stays held while the output has no room at all. A stream is
// therefore encoded completely by calling the encoder until the input is
// used up and then once more with empty input and room in the output. One
// encoder serves one text at a time: operator()() clears a held digit.
#pragma once

#include "Ascii.h"
#include "DataReceiver.h"

class HexEncoder : public DataFilter {
public:
  HexEncoder() = default;

  // Clears the held digit and returns the encoder as a filter.
  DataFilter& operator()() {
    m_pending = 0;
    return *this;
  }

  using DataFilter::operator();
  void operator()(ConstBuffer& in, Buffer& out) override;

  static unsigned char Digit1(unsigned char b) { return static_cast<unsigned char>(Ascii::HexDigit(b >> 4)); }
  static unsigned char Digit0(unsigned char b) { return static_cast<unsigned char>(Ascii::HexDigit(b & 15)); }

  // 0, or the second digit of a byte whose first digit is already written.
  u8 m_pending = 0;
};
