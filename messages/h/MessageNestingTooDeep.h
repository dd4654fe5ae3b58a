// The bound on how deeply container bodies (multipart and digest bodies, the
// messages inside their parts, and so on) may nest while they are read.
//
// Every level of a nested body is read by its own MultipartSplitter, and the
// splitters of all open levels call into one another for every line, so a
// hostile file of thousands of levels would exhaust the stack (and the
// memory of the levels' readers). Each splitter call therefore holds a
// MessageNestingLevel: it counts, per thread, the splitter calls on the
// stack, and one that would be the 65th throws MessageNestingTooDeep, whose
// message says so, before it does anything. The count is restored on every
// way out, exceptions included, so the next read starts from zero. Readers
// that keep a stack of open levels check its depth as well.
#pragma once

#include <cstdint>

#include "Exceptions.h"

DECLARE_MESSAGE_EXCEPTION(MessageNestingTooDeep, ExceptionPL);

constexpr std::uint32_t cMaximumMessageNesting = 64;

// For readers that count their own open containers (openLevels: those
// already open around the one about to open): throws MessageNestingTooDeep
// when opening one more would pass the bound.
void CheckMessageNesting(std::uint32_t openLevels);

class MessageNestingLevel {
public:
  // One more level; past cMaximumMessageNesting throws and counts nothing.
  MessageNestingLevel();
  ~MessageNestingLevel();
  MessageNestingLevel(const MessageNestingLevel&) = delete;
  MessageNestingLevel& operator=(const MessageNestingLevel&) = delete;

  // The levels open on this thread.
  static std::uint32_t Depth();
};
