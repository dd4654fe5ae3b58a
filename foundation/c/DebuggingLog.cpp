/*
 * Passes log output to a receiver as a stream of bytes. Construction starts the receiver and
 * destruction ends it; in between, the text and number operators reduce their value to bytes and
 * forward them through the one operator that calls Receive.
 */
#include "DebuggingLog.h"

#include "Numeral.h"

DebuggingLog<1>::DebuggingLog() : DebuggingLog(DataReceiver::ignore()) {}

DebuggingLog<1>::DebuggingLog(DataReceiver& target) : m_target(target) { m_target.Start(); }

DebuggingLog<1>::~DebuggingLog() { m_target.ReceiveEnd(); }

void DebuggingLog<1>::ReceiveEnd() const { m_target.ReceiveEnd(); }

const DebuggingLog<1>& operator<<(const DebuggingLog<1>& log, ConstData bytes) {
  log.m_target.Receive(bytes);
  return log;
}

const DebuggingLog<1>& operator<<(const DebuggingLog<1>& log, ConstCString text) {
  return log << ConstData(text.m_text);
}

const DebuggingLog<1>& operator<<(const DebuggingLog<1>& log, const char* text) { return log << ConstData(text); }

const DebuggingLog<1>& operator<<(const DebuggingLog<1>& log, unsigned long long value) {
  // The Numeral temporary lives until the whole expression ends, so its digits stay readable while
  // the receiver takes them.
  return log << static_cast<ConstData>(Numeral(value, 10));
}

const DebuggingLog<1>& operator<<(const DebuggingLog<1>& log, long long value) {
  return log << static_cast<ConstData>(Numeral(value, 10));
}
