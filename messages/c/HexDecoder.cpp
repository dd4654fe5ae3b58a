/*
 * Turns pairs of hex digits into bytes and skips other characters; an unpaired first digit waits
 * in m_high, so a pair may straddle two calls.
 */
#include "HexDecoder.h"

unsigned char HexDecoder::GetFiltered(ConstBuffer& in, const ByteSet& set) {
  while (in.m_next < in.m_end) {
    const unsigned char c = *in.m_next++;
    if (set.Contains(c)) return c;
  }
  return 0;
}

void HexDecoder::operator()(ConstBuffer& in, Buffer& out) {
  const ByteSet& digits = Ascii::HexDigits();
  if (m_high == 0) m_high = GetFiltered(in, digits);
  while (m_high != 0 && !out.Exhausted()) {
    const unsigned char low = GetFiltered(in, digits);
    if (low == 0) return;
    out << Decode(m_high, low);
    m_high = GetFiltered(in, digits);
  }
}
