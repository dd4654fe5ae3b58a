#include "MessageMaker.h"


void MessageMaker::Start(std::uint32_t position) {
  m_header(Receiver());
  m_inHeader = true;
  m_lineEmpty = true;
  m_current = &m_header;
  Receiver().Start(position);
  m_header.Start(position);
}

void MessageMaker::Receive(ConstData text) {
  // An empty piece adds no byte to the line, so it cannot keep an empty line
  // from ending the header.
  if (text.Empty()) return;
  m_current->Receive(text);
  m_lineEmpty = false;
}

void MessageMaker::ReceiveLineBreak(Range<std::uint32_t> lineBreak) {
  if (m_lineEmpty && m_inHeader) {
    m_header.ReceiveEnd(lineBreak.first);
    m_inHeader = false;
    m_current = &Receiver().StartBody(lineBreak.last);
    m_current->Start(lineBreak.last);
  } else {
    m_current->ReceiveLineBreak(lineBreak);
  }
  m_lineEmpty = true;
}

void MessageMaker::ReceiveEnd(std::uint32_t position) {
  m_current->ReceiveEnd(position);
  if (m_inHeader) {
    m_inHeader = false;
    LineReceiver& body = Receiver().StartBody(position);
    body.Start(position);
    body.ReceiveEnd(position);
  }
  Receiver().ReceiveEnd(position);
}

void ReadFile(const FileLocation& location, MessageReceiver& receiver, std::uint64_t first) {
  MessageMaker message(receiver);
  ReadFile(location, static_cast<LineReceiver&>(message), first);
}

void ReadFile(const FileLocation& location, MessageReceiver& receiver, std::uint64_t first, std::uint64_t last) {
  MessageMaker message(receiver);
  ReadFile(location, static_cast<LineReceiver&>(message), first, last);
}
