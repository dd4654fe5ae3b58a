// MultipartSplitter: the line receiver that cuts a multipart body (RFC 2046)
// into its parts and hands each part, as a line stream of its own, to one
// restartable line receiver (usually a MessageMaker).
//
// A line that begins with "--" and the boundary is a delimiter line whatever
// follows; when the two bytes after the boundary are "--" it is the close
// delimiter. Each part runs from just after a delimiter line's break to the
// start of the break before the next delimiter line (that break belongs to
// the delimiter and is never passed on); a part that the body's end closes
// keeps its last break. The preamble before the first delimiter and the
// epilogue after the close delimiter are dropped; a body with no delimiter
// line yields no part. The boundary is matched byte for byte as the bytes
// stream past: only the delimiter text "--" boundary "--" (boundaries of up
// to 80 bytes are kept whole, longer ones are cut to 80) and one held-back
// line break are stored, and a line that only starts like a delimiter is
// replayed from the stored text, in full and in order. No input is an error,
// except that a body nested inside more than 64 others (one splitter within
// another's part) is refused with MessageNestingTooDeep.
//
// SignatureRemover: a line receiver between a splitter and its receiver that
// lets only the first part through (the signed content of a multipart/signed
// body); Reset lets the next part through again.
#pragma once

#include <cstdint>

#include "Buffer.h"
#include "DataReceiver.h"

class MultipartSplitter : public LineReceiver {
public:
  // The longest boundary kept whole.
  static constexpr std::size_t cMaximumBoundary = 80;

  MultipartSplitter() = default;
  MultipartSplitter(LineReceiver& parts, ConstData boundary) { (*this)(parts, boundary); }
  MultipartSplitter(const MultipartSplitter&) = delete;
  MultipartSplitter& operator=(const MultipartSplitter&) = delete;

  // Binds the parts receiver and the boundary (used as written, case and
  // all); returns the splitter as the line receiver of the body.
  LineReceiver& operator()(LineReceiver& parts, ConstData boundary);

  void Start(std::uint32_t position) override;
  void Receive(ConstData text) override;
  void ReceiveLineBreak(Range<std::uint32_t> lineBreak) override;
  void ReceiveEnd(std::uint32_t position) override;

private:
  std::size_t Unmatched() const { return m_match.UnreadLength(); }
  void FailMatch();
  // A delimiter line ended: the current part (if any) ends, the next starts
  // at position unless this was the close delimiter.
  void EndDelimiterLine(std::uint32_t position);
  LineReceiver& Parts() const { return m_receiver ? *m_receiver : LineReceiver::ignore(); }

  BufferOfSize<cMaximumBoundary + 4> m_pattern;
  ConstBuffer m_match;
  bool m_matching = false;
  bool m_breakHeld = false;
  std::uint8_t m_section = 0;  // 0 preamble, 1 inside a part, 2 epilogue
  Range<std::uint32_t> m_heldBreak;
  LineReceiver* m_receiver = nullptr;
  LineReceiver* m_current = &LineReceiver::ignore();
};

class SignatureRemover : public LineReceiver {
public:
  explicit SignatureRemover(LineReceiver& receiver) : m_receiver(&receiver) {}

  void Reset() { m_passing = true; }

  void Start(std::uint32_t position) override;
  void Receive(ConstData text) override;
  void ReceiveLineBreak(Range<std::uint32_t> lineBreak) override;
  void ReceiveEnd(std::uint32_t position) override;

  LineReceiver* m_receiver;
  std::uint32_t m_first = 0;
  std::uint32_t m_last = 0;
  bool m_passing = true;
};
