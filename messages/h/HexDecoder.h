// HexDecoder: the DataFilter that turns hexadecimal text into bytes.
//
// Pairs of hex digits of either case become one byte each; every other byte
// (blanks, colons, line breaks) is skipped, also between the two digits of
// a pair. A first digit whose pair is still open waits for the next call; a
// digit left waiting at the end is dropped. Nothing fails on bad input; the
// only error is DataOverflow for an output buffer with no room.
#pragma once

#include "Ascii.h"
#include "Buffer.h"
#include "DataReceiver.h"

class HexDecoder : public DataFilter {
public:
  using DataFilter::operator();

  // Forgets a waiting digit; returns the decoder for a filler to use.
  DataFilter& operator()() {
    m_high = 0;
    return *this;
  }
  void operator()(ConstBuffer& in, Buffer& out) override;

  // The byte of two hex digits.
  static unsigned char Decode(unsigned char high, unsigned char low) {
    return static_cast<unsigned char>(Ascii::HexDigitValue(high) * 16 + Ascii::HexDigitValue(low));
  }
  // The next byte of in that is in the set, taking it and everything before
  // it; 0 when in is used up first.
  static unsigned char GetFiltered(ConstBuffer& in, const ByteSet& set);

  unsigned char m_high = 0;  // a first digit waiting for its second; 0 for none
};
