// MessageReceiver: the push interface of RFC 822 message readers.
//
// A message arrives as Start, then for each header field StartField (whose
// returned receiver takes the field's unfolded value) and EndField, then
// StartBody (whose returned line receiver takes the body lines), then
// ReceiveEnd. Positions are 32-bit byte offsets in the stream the message was
// cut from; field names come in lower case. Every default does nothing and
// hands out the ignore receivers, so a reader overrides only what it needs.
// MessageReceiver::ignore() is a process-wide stateless instance (built on
// first use, thread-safe) for messages that are parsed and dropped.
#pragma once

#include <cstdint>

#include "Data.h"
#include "DataReceiver.h"

class MessageReceiver {
public:
  virtual ~MessageReceiver() = default;

  // A message begins at the position.
  virtual void Start(std::uint32_t /*position*/) {}
  // A header field begins at the position of its first byte; name is lower
  // case. The returned receiver gets Start, the value text, ReceiveEnd.
  virtual DataReceiver& StartField(std::uint32_t /*position*/, ConstData /*name*/) { return DataReceiver::ignore(); }
  // The field ends where the line break after its last line begins.
  virtual void EndField(std::uint32_t /*position*/) {}
  // The body begins at the position (just after the empty line); the
  // returned receiver gets the body's lines and breaks as they came.
  virtual LineReceiver& StartBody(std::uint32_t /*position*/) { return LineReceiver::ignore(); }
  // The message ends at the position.
  virtual void ReceiveEnd(std::uint32_t /*position*/) {}

  static MessageReceiver& ignore();
};
