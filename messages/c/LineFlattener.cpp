/*
 * Passes text on to a receiver and puts the octets of m_lineBreak, or nothing if that is empty, in
 * place of each line break.
 */
#include "LineFlattener.h"

const ConstData LineFlattener::cr("\r", std::size_t{1});
const ConstData LineFlattener::lf("\n", std::size_t{1});
const ConstData LineFlattener::crlf("\r\n", std::size_t{2});
const ConstData LineFlattener::space(" ", std::size_t{1});
const ConstData LineFlattener::nothing;

void LineFlattener::Start(std::uint32_t) { Out().Start(); }

void LineFlattener::Receive(ConstData text) { Out().Receive(text); }

void LineFlattener::ReceiveLineBreak(Range<std::uint32_t>) {
  if (!m_lineBreak.Empty()) Out().Receive(m_lineBreak);
}

void LineFlattener::ReceiveEnd(std::uint32_t) {
  DataReceiver& out = Out();
  // Let go of before the receiver handles its end.
  m_receiver = nullptr;
  out.ReceiveEnd();
}
