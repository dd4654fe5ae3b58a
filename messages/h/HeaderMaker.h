// HeaderMaker: the line receiver that turns RFC 822 header lines into field
// names and unfolded field values for a MessageReceiver.
//
// A line that starts with a blank or a tab continues the open field: its text
// after the leading white space reaches the value after one blank. Any other
// line starts a field whose name is everything before its first colon,
// lower-cased and not trimmed; the value is the text after the colon without
// its leading white space. Line breaks never reach a value; trailing white
// space does. A name of 48 bytes or more, or a line without a colon, starts
// no field: its bytes and its continuation lines are dropped. Only the name is
// buffered (48 bytes inside the object); values stream through in the pieces
// they arrive in, so memory does not grow with the input. Every state
// survives across pieces of one line. It serves inside MessageMaker, which
// ends the header at the first empty line.
#pragma once

#include <cstdint>

#include "Ascii.h"
#include "Buffer.h"
#include "DataReceiver.h"
#include "MessageReceiver.h"

class HeaderMaker : public LineReceiver {
public:
  HeaderMaker() = default;
  explicit HeaderMaker(MessageReceiver& receiver) : m_receiver(&receiver) {}

  // Binds the receiver and returns the maker as the line receiver to feed.
  LineReceiver& operator()(MessageReceiver& receiver) {
    m_receiver = &receiver;
    return *this;
  }

  void Start(std::uint32_t position) override;
  void Receive(ConstData text) override;
  void ReceiveLineBreak(Range<std::uint32_t> lineBreak) override;
  // Ends the value and the open field; position is where the header ended.
  void ReceiveEnd(std::uint32_t position) override;

private:
  // One state per place in a line; each takes some or all of d.
  typedef void (HeaderMaker::*State)(ConstData& d);
  void StartHeaderLine(ConstData& d);
  void HandleFieldName(ConstData& d);
  void EatWhiteSpace(ConstData& d);
  void PassText(ConstData& d);

  MessageReceiver& Receiver() const { return m_receiver ? *m_receiver : MessageReceiver::ignore(); }

  MessageReceiver* m_receiver = nullptr;
  const ByteSet* m_whiteSpace = &Ascii::LinearWhiteSpace();
  State m_state = &HeaderMaker::StartHeaderLine;
  BufferOfSize<48> m_name;
  DataReceiver* m_value = &DataReceiver::ignore();
  std::uint32_t m_lineBreakFirst = 0;
  std::uint32_t m_lineBreakLast = 0;
  bool m_fieldOpen = false;
};
