#include "QuotedPrintableLineMaker.h"

#include "Ascii.h"
#include "HexDecoder.h"

namespace {

bool IsHex(u8 c) { return Ascii::HexDigits().Contains(c); }
bool IsLinearWhiteSpace(u8 c) { return c == ' ' || c == '\t'; }

}  // namespace

void QuotedPrintableLineMaker::Start(std::uint32_t position) {
  m_partialCode.Restart();
  m_trailingWhiteSpace.Restart();
  Out().Start(position);
}

void QuotedPrintableLineMaker::PassText(ConstData text) {
  if (!text.Empty()) Out().Receive(text);
}

void QuotedPrintableLineMaker::PassByte(unsigned char byte) { Out().Receive(ConstData(&byte, 1)); }

void QuotedPrintableLineMaker::Receive(ConstData text) {
  std::size_t n = text.Length();
  while (n > 0 && IsLinearWhiteSpace(text[n - 1])) --n;
  if (n > 0) {
    if (m_trailingWhiteSpace.UsedLength() > 0) {
      // The held white space was inside the line after all, and so was
      // whatever partial code came before it.
      PassText(m_partialCode.Written());
      PassText(m_trailingWhiteSpace.Written());
      m_partialCode.Restart();
      m_trailingWhiteSpace.Restart();
    }
    Decode(text.Sub(0, n));
  }
  if (n < text.Length()) m_trailingWhiteSpace << text.From(n);
}

void QuotedPrintableLineMaker::Decode(ConstData text) {
  // Completing a code that the previous piece began.
  if (m_partialCode.UsedLength() > 0) {
    const ConstData held = m_partialCode.Written();
    if (!text.Empty() && IsHex(text[0])) {
      if (held.Length() == 2) {
        PassByte(HexDecoder::Decode(held[1], text[0]));
        text = text.From(1);
        m_partialCode.Restart();
      } else if (text.Length() == 1) {
        m_partialCode << text[0];
        text = text.From(1);
      } else if (IsHex(text[1])) {
        PassByte(HexDecoder::Decode(text[0], text[1]));
        text = text.From(2);
        m_partialCode.Restart();
      } else {
        PassText(held);
        m_partialCode.Restart();
      }
    } else {
      PassText(held);
      m_partialCode.Restart();
    }
  }

  // Holding a code that the next piece may complete.
  const std::size_t length = text.Length();
  if (length >= 1 && text[length - 1] == '=') {
    m_partialCode << text.From(length - 1);
    text = text.Sub(0, length - 1);
  } else if (length > 1 && text[length - 2] == '=' && IsHex(text[length - 1])) {
    m_partialCode << text.From(length - 2);
    text = text.Sub(0, length - 2);
  }

  // The whole codes.
  std::size_t start = 0;
  std::size_t i = 0;
  const std::size_t rest = text.Length();
  while (i + 2 < rest) {
    if (text[i] == '=' && IsHex(text[i + 1]) && IsHex(text[i + 2])) {
      PassText(text.Sub(start, i));
      PassByte(HexDecoder::Decode(text[i + 1], text[i + 2]));
      i += 3;
      start = i;
    } else {
      ++i;
    }
  }
  PassText(text.From(start));
}

void QuotedPrintableLineMaker::ReceiveLineBreak(Range<std::uint32_t> lineBreak) {
  // White space at the end of a line is padding, never data.
  m_trailingWhiteSpace.Restart();
  if (SoftBreakHeld()) {
    // A soft break joins this line with the next.
    m_partialCode.Restart();
    return;
  }
  PassText(m_partialCode.Written());
  m_partialCode.Restart();
  Out().ReceiveLineBreak(lineBreak);
}

void QuotedPrintableLineMaker::ReceiveEnd(std::uint32_t position) {
  m_trailingWhiteSpace.Restart();
  if (!SoftBreakHeld()) PassText(m_partialCode.Written());
  m_partialCode.Restart();
  Out().ReceiveEnd(position);
}
