#include "LineMaker.h"

namespace {

constexpr u8 kCR = 13;
constexpr u8 kLF = 10;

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
    std::size_t k = 0;
    std::size_t length = data.Length();
    while (k < length && data[k] != kCR && data[k] != kLF) ++k;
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
