// DebuggingLog<1>: a text stream of debug lines over a DataReceiver.
//
// Building the stream starts the target; a message is a chain of operator<<
// calls ended by ReceiveEnd(), which the target takes as one line. The
// destructor ends once more. Without a target the text is discarded. The
// stream adds no locking to its target. Other units add operator<< overloads
// for their own types on the same pattern, composing the ones below.
#pragma once

#include "ConstCString.h"
#include "Data.h"
#include "DataReceiver.h"

template <int Enabled>
class DebuggingLog;

template <>
class DebuggingLog<1> {
public:
  // Writes to DataReceiver::ignore.
  DebuggingLog();
  explicit DebuggingLog(DataReceiver& target);
  DebuggingLog(const DebuggingLog&) = delete;
  DebuggingLog& operator=(const DebuggingLog&) = delete;
  virtual ~DebuggingLog();

  // Ends the current message.
  virtual void ReceiveEnd() const;

private:
  friend const DebuggingLog<1>& operator<<(const DebuggingLog<1>&, ConstData);

  DataReceiver& m_target;
};

const DebuggingLog<1>& operator<<(const DebuggingLog<1>& log, ConstData bytes);
// The characters without the NUL; a null text passes nothing.
const DebuggingLog<1>& operator<<(const DebuggingLog<1>& log, ConstCString text);
const DebuggingLog<1>& operator<<(const DebuggingLog<1>& log, const char* text);
// Decimal; a negative value with "-" in front.
const DebuggingLog<1>& operator<<(const DebuggingLog<1>& log, unsigned long long value);
const DebuggingLog<1>& operator<<(const DebuggingLog<1>& log, long long value);
