/*
 * Appends received bytes to a target string, or drops them without one.
 */
#include "StringReceiver.h"

void StringReceiver::Start() {
  if (m_target) m_target->clear();
}

void StringReceiver::Receive(ConstData bytes) {
  if (m_target && !bytes.Empty()) m_target->append(bytes.Chars(), bytes.Length());
}
