// QuotedPrintableLineMaker: the LineReceiver that decodes quoted-printable
// lines (RFC 2045) for another LineReceiver.
//
// "=" and two hex digits of either case become the byte they name; an "="
// without two hex digits after it stays text. Blanks and tabs at the end of
// a line are deleted; white space followed by more text on the same line
// passes. A line that ends in "=" (perhaps followed by blanks and tabs) ends
// in a soft break: the "=" and the line break are dropped and the line is
// joined with the next; an "=" that ends the stream is dropped the same way.
// Every other line break passes. Codes and white space may be split across
// the pieces of a line: a partial code and the trailing white space of a
// piece are held back until the next piece tells what they are (at most 80
// bytes of white space are held; more are lost). Decoded bytes are passed
// one at a time; nothing allocates and nothing fails on bad input.
#pragma once

#include "Buffer.h"
#include "DataReceiver.h"

class QuotedPrintableLineMaker : public LineReceiver {
public:
  QuotedPrintableLineMaker() = default;
  explicit QuotedPrintableLineMaker(LineReceiver& out) : m_receiver(&out) {}
  // The held bytes live inside the object.
  QuotedPrintableLineMaker(const QuotedPrintableLineMaker&) = delete;
  QuotedPrintableLineMaker& operator=(const QuotedPrintableLineMaker&) = delete;

  void Start(std::uint32_t position) override;
  void Receive(ConstData text) override;
  void ReceiveLineBreak(Range<std::uint32_t> lineBreak) override;
  void ReceiveEnd(std::uint32_t position) override;

  LineReceiver* m_receiver = nullptr;
  // An "=", or "=" and one hex digit, that ended the previous piece.
  Buffer m_partialCode{m_partialArea, sizeof m_partialArea};
  // Blanks and tabs that ended the previous piece.
  Buffer m_trailingWhiteSpace{m_whiteSpaceArea, sizeof m_whiteSpaceArea};

private:
  LineReceiver& Out() const { return m_receiver ? *m_receiver : LineReceiver::ignore(); }
  // Decodes text that holds no trailing white space.
  void Decode(ConstData text);
  // Passes bytes as text, skipping an empty piece.
  void PassText(ConstData text);
  void PassByte(unsigned char byte);
  // Whether the held partial code is a lone "=", which before a line break
  // or at the end of the stream is a soft break.
  bool SoftBreakHeld() const { return m_partialCode.UsedLength() == 1; }

  u8 m_partialArea[3];
  u8 m_whiteSpaceArea[80];
};
