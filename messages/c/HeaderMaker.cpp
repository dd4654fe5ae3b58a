/*
 * Splits a message header, fed in as text pieces and line breaks, into fields, and streams each
 * field's value to the receiver that StartField returns. m_state points to the step that takes the
 * next piece, so names and values may be cut anywhere between calls. A field is closed when the
 * next line turns out not to continue it, or at ReceiveEnd.
 */
#include "HeaderMaker.h"

#include <cstring>

void HeaderMaker::Start(std::uint32_t position) {
  m_name.Restart();
  m_value = &DataReceiver::ignore();
  m_state = &HeaderMaker::StartHeaderLine;
  m_fieldOpen = false;
  m_lineBreakFirst = position;
  m_lineBreakLast = position;
}

// Steps see only non-empty text, so StartHeaderLine may read d[0]. Each must consume text or
// change m_state for the loop to end.
void HeaderMaker::Receive(ConstData text) {
  while (!text.Empty()) (this->*m_state)(text);
}

void HeaderMaker::ReceiveLineBreak(Range<std::uint32_t> lineBreak) {
  m_lineBreakFirst = lineBreak.first;
  m_lineBreakLast = lineBreak.last;
  m_state = &HeaderMaker::StartHeaderLine;
}

void HeaderMaker::ReceiveEnd(std::uint32_t position) {
  m_value->ReceiveEnd();
  m_value = &DataReceiver::ignore();
  if (m_fieldOpen) {
    // Ending right after a line break: the field ended where that break began.
    Receiver().EndField(position == m_lineBreakLast ? m_lineBreakFirst : position);
    m_fieldOpen = false;
  }
}

void HeaderMaker::StartHeaderLine(ConstData& d) {
  if (m_whiteSpace->Contains(d[0])) {
    // A folded line: its break and leading blanks reach the value as one space.
    m_value->Receive(ConstData(" "));
    m_state = &HeaderMaker::EatWhiteSpace;
    return;
  }
  m_value->ReceiveEnd();
  m_value = &DataReceiver::ignore();
  m_name.Restart();
  m_state = &HeaderMaker::HandleFieldName;
  if (m_fieldOpen) {
    m_fieldOpen = false;
    Receiver().EndField(m_lineBreakFirst);
  }
}

void HeaderMaker::HandleFieldName(ConstData& d) {
  const void* colon = std::memchr(d.m_start, ':', d.Length());
  ConstData name(d.m_start, colon ? static_cast<const u8*>(colon) : d.m_end);
  ConstBuffer in(name);
  // Bytes past the buffer's end are dropped; a full buffer marks the name
  // as too long.
  Ascii::LowerCase(in, m_name);
  if (!colon) {
    d = ConstData(d.m_end, d.m_end);
    return;
  }
  d = ConstData(static_cast<const u8*>(colon) + 1, d.m_end);
  m_state = &HeaderMaker::EatWhiteSpace;
  // No StartField for an over-long name, so m_fieldOpen stays false and the value is swallowed.
  if (m_name.Exhausted()) {
    m_value = &DataReceiver::ignore();
    return;
  }
  m_value = &Receiver().StartField(m_lineBreakLast, m_name.Written());
  m_fieldOpen = true;
  m_value->Start();
}

void HeaderMaker::EatWhiteSpace(ConstData& d) {
  std::size_t n = 0;
  while (n < d.Length() && m_whiteSpace->Contains(d[n])) ++n;
  d = d.From(n);
  if (!d.Empty()) m_state = &HeaderMaker::PassText;
}

void HeaderMaker::PassText(ConstData& d) {
  m_value->Receive(d);
  d = ConstData(d.m_end, d.m_end);
}
