/*
 * Writes two digits for each input byte; when there is room for one digit, the second waits in
 * m_pending and goes out first in the next call that has room.
 */
#include "HexEncoder.h"

#include <algorithm>

void HexEncoder::operator()(ConstBuffer& in, Buffer& out) {
  if (m_pending != 0) {
    // Without room the digit stays held for a later call.
    if (out.Exhausted()) return;
    *out.m_next++ = m_pending;
    m_pending = 0;
  }
  std::size_t n = std::min(in.UnreadLength(), out.UnusedLength() / 2);
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char b = *in.m_next++;
    *out.m_next++ = Digit1(b);
    *out.m_next++ = Digit0(b);
  }
  if (!in.Exhausted() && !out.Exhausted()) {
    unsigned char b = *in.m_next++;
    *out.m_next++ = Digit1(b);
    m_pending = Digit0(b);
  }
}
