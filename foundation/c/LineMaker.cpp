#include "LineMaker.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr u8 kCR = 13;
constexpr u8 kLF = 10;

// The first CR or LF in [p, end), or end: sixteen bytes a step where the
// processor allows, since lines are mostly longer than that.
inline const u8* FindBreakByte(const u8* p, const u8* end) {
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8(static_cast<char>(kCR));
  const __m128i lf = _mm_set1_epi8(static_cast<char>(kLF));
  while (end - p >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const int found = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, cr), _mm_cmpeq_epi8(bytes, lf)));
    if (found != 0) return p + __builtin_ctz(static_cast<unsigned>(found));
    p += 16;
  }
#endif
  while (p < end && *p != kCR && *p != kLF) ++p;
  return p;
}

}  // namespace

void LineMaker::Start(std::uint32_t p) {
  m_position = p;
  m_partner = 0;
  Out().Start(p);
}

void LineMaker::Receive(ConstData data) {
  LineReceiver& out = Out();
  while (!data.Empty()) {
    if (m_partner != 0) {
      std::uint32_t n = data[0] == m_partner ? 2 : 1;
      out.ReceiveLineBreak(Range<std::uint32_t>{m_position, m_position + n});
      if (n == 2) data = data.From(1);
      m_partner = 0;
      m_position += n;
      if (data.Empty()) break;
    }
    const std::size_t length = data.Length();
    const std::size_t k = static_cast<std::size_t>(FindBreakByte(data.m_start, data.m_end) - data.m_start);
    if (k < length) m_partner = data[k] == kCR ? kLF : kCR;
    if (k > 0) {
      out.Receive(data.Sub(0, k));
      m_position += static_cast<std::uint32_t>(k);
    }
    // The break byte itself is reported once the byte after it is known.
    if (k < length) {
      data = data.From(k + 1);
    } else {
      data = data.From(k);
    }
  }
}

void LineMaker::ReceiveEnd() {
  LineReceiver& out = Out();
  if (m_partner != 0) {
    out.ReceiveLineBreak(Range<std::uint32_t>{m_position, m_position + 1});
    m_position += 1;
    m_partner = 0;
  }
  out.ReceiveEnd(m_position);
}
