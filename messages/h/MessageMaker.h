// MessageMaker: the line receiver that splits an RFC 822 message into header
// fields and a body for a MessageReceiver.
//
// Lines go to a HeaderMaker until the first line with no bytes at all (a line
// of blanks or tabs continues the header); that line's own break goes to
// nobody, and every later line and break goes unchanged to the line receiver
// that the receiver's StartBody hands out. A stream without an empty line is
// all header: at its end the last field is ended and an empty body is opened
// and closed at the end position. Nothing is buffered but the current field
// name, so any input is read in constant memory, and no input is an error:
// only exceptions of the receivers pass through. A maker is reusable; each
// Start resets it, also after an exception left it mid-message.
//
// ReadFile streams a file, from byte first to its end or the byte range
// [first, last), through a LineMaker and a MessageMaker into a message
// receiver; positions count from 0 at byte first. Failures pass through as
// the byte forms of ReadFile give them.
#pragma once

#include <cstdint>

#include "FileLocation.h"
#include "ReadFile.h"
#include "HeaderMaker.h"
#include "MessageReceiver.h"

class MessageMaker : public LineReceiver {
public:
  MessageMaker() = default;
  explicit MessageMaker(MessageReceiver& receiver) : m_receiver(&receiver) {}
  // The current line receiver may be the maker's own header maker.
  MessageMaker(const MessageMaker&) = delete;
  MessageMaker& operator=(const MessageMaker&) = delete;

  // Binds the receiver and returns the maker as the line receiver to feed.
  LineReceiver& operator()(MessageReceiver& receiver) {
    m_receiver = &receiver;
    return *this;
  }

  void Start(std::uint32_t position) override;
  void Receive(ConstData text) override;
  void ReceiveLineBreak(Range<std::uint32_t> lineBreak) override;
  void ReceiveEnd(std::uint32_t position) override;

private:
  MessageReceiver& Receiver() const { return m_receiver ? *m_receiver : MessageReceiver::ignore(); }

  MessageReceiver* m_receiver = nullptr;
  HeaderMaker m_header;
  bool m_lineEmpty = true;
  bool m_inHeader = true;
  LineReceiver* m_current = &m_header;
};

void ReadFile(const FileLocation& location, MessageReceiver& receiver, std::uint64_t first);
void ReadFile(const FileLocation& location, MessageReceiver& receiver, std::uint64_t first, std::uint64_t last);
