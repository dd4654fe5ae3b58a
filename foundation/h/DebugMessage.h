// Small debugging aids: the process-wide debug message buffer and the ring of
// the last ten throw codes.
//
// Every DebugMessage object writes into the one buffer DebugMessage::message:
// byte 0 holds the text's length (0 to 255), the text follows, and a NUL
// always stands after it. Bytes beyond 255 are dropped without a report.
// Pointers are written as 16 lower-case hexadecimal digits. Neither the buffer
// nor the ring takes a lock: each is for one thread at a time.
#pragma once

#include <cstdint>

#include "Data.h"

class DebugMessage {
public:
  // Empties the buffer.
  DebugMessage();
  // Empties the buffer and appends the text.
  explicit DebugMessage(const char* text);

  // The characters up to the NUL; a null text appends nothing.
  DebugMessage& operator<<(const char* text);
  DebugMessage& operator<<(ConstData bytes);
  // Decimal; a negative value with "-" in front.
  DebugMessage& operator<<(unsigned long value);
  DebugMessage& operator<<(long value);
  // The address as exactly 16 lower-case hexadecimal digits, no prefix.
  DebugMessage& operator<<(const void* pointer);

  static u8 message[257];
};

// Hooks for showing the buffer; they do nothing.
void ShowDebugMessage(const unsigned char* lengthPrefixedText, unsigned char);
void TraceDebugMessage();

// Records a code in the ring, overwriting the oldest after ten.
void TraceThrow(int code);
// Fills codes[0, count) newest first: a slot never written gives -1, and
// every entry is 0 while nothing has been recorded; above ten entries the
// sequence repeats. Nothing is written when count is below 1.
void GetLastThrows(int* codes, int count);
// The number of slots of the ring: 10.
int GetLastThrowsSize();
