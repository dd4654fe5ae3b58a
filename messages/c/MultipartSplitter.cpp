#include "MultipartSplitter.h"

#include <algorithm>

#include "MessageNestingTooDeep.h"

LineReceiver& MultipartSplitter::operator()(LineReceiver& parts, ConstData boundary) {
  m_receiver = &parts;
  m_pattern.Restart();
  m_pattern << ConstData("--") << boundary.Sub(0, std::min(boundary.Length(), cMaximumBoundary)) << ConstData("--");
  m_match = ConstBuffer(m_pattern.Written());
  return *this;
}

void MultipartSplitter::Start(std::uint32_t position) {
  const MessageNestingLevel level;
  m_matching = true;
  m_breakHeld = false;
  m_section = 0;
  m_match.Restart();
  m_current = &LineReceiver::ignore();
  m_heldBreak = Range<std::uint32_t>{position, position};
}

void MultipartSplitter::Receive(ConstData text) {
  const MessageNestingLevel level;
  if (!m_matching) {
    m_current->Receive(text);
    return;
  }
  const ConstData unmatched = m_match.Rest();
  const std::size_t limit = std::min(text.Length(), unmatched.Length());
  std::size_t k = 0;
  while (k < limit && text[k] == unmatched[k]) ++k;
  m_match.m_next += k;
  text = text.From(k);
  if (text.Empty()) return;
  if (Unmatched() <= 2) {
    // A delimiter line with more on it: the part ends here, the rest of the
    // line is dropped.
    m_matching = false;
    m_current->ReceiveEnd(m_heldBreak.first);
    m_current = &LineReceiver::ignore();
    return;
  }
  FailMatch();
  m_current->Receive(text);
}

void MultipartSplitter::ReceiveLineBreak(Range<std::uint32_t> lineBreak) {
  const MessageNestingLevel level;
  if (m_matching && Unmatched() > 2) FailMatch();
  if (Unmatched() > 2) {
    m_heldBreak = lineBreak;
    m_breakHeld = true;
  } else {
    EndDelimiterLine(lineBreak.last);
    m_breakHeld = false;
    m_heldBreak = Range<std::uint32_t>{lineBreak.last, lineBreak.last};
  }
  m_matching = m_section != 2;
  m_match.Restart();
}

void MultipartSplitter::ReceiveEnd(std::uint32_t position) {
  const MessageNestingLevel level;
  if (m_matching && Unmatched() > 2) FailMatch();
  if (Unmatched() <= 2) EndDelimiterLine(position);
  m_current->ReceiveEnd(position);
}

void MultipartSplitter::EndDelimiterLine(std::uint32_t position) {
  m_current->ReceiveEnd(m_heldBreak.first);
  if (Unmatched() > 0) {
    m_current = &Parts();
    m_section = 1;
    m_current->Start(position);
  } else {
    m_section = 2;
    m_current = &LineReceiver::ignore();
  }
}

void MultipartSplitter::FailMatch() {
  m_matching = false;
  if (m_breakHeld) {
    m_breakHeld = false;
    m_current->ReceiveLineBreak(m_heldBreak);
  }
  const ConstData matched = m_match.Consumed();
  if (!matched.Empty()) m_current->Receive(matched);
}

void SignatureRemover::Start(std::uint32_t position) {
  if (!m_passing) return;
  m_first = position;
  m_last = position;
  m_receiver->Start(position);
}

void SignatureRemover::Receive(ConstData text) {
  if (m_passing) m_receiver->Receive(text);
}

void SignatureRemover::ReceiveLineBreak(Range<std::uint32_t> lineBreak) {
  if (m_passing) m_receiver->ReceiveLineBreak(lineBreak);
}

void SignatureRemover::ReceiveEnd(std::uint32_t position) {
  if (!m_passing) return;
  m_receiver->ReceiveEnd(position);
  m_last = position;
  m_passing = false;
}
