/*
 * Keeps an action's status fields in the byte block of its notation, with operations to record a
 * result, reset it or begin a run, and two functions that fetch the block by message location and
 * stamp the current time.
 */
#include "ActionStateBlock.h"

#include "ActionPorts.h"
#include "NotationFile.h"

// The first byte is the most significant, so a block ending in 1, 2 after six zeros reads as 258.
std::int64_t ActionStateBlock::Get64(unsigned at) const {
  std::uint64_t value = 0;
  for (unsigned i = 0; i < 8; ++i) value = value << 8 | m_block[at + i];
  return static_cast<std::int64_t>(value);
}

void ActionStateBlock::Set64(unsigned at, std::int64_t value) {
  std::uint64_t bits = static_cast<std::uint64_t>(value);
  for (unsigned i = 8; i-- > 0;) {
    m_block[at + i] = static_cast<std::uint8_t>(bits);
    bits >>= 8;
  }
}

void ActionStateBlock::SetStatus(std::uint8_t code, Instant now) {
  SetFlags(Flags() | kCodeRecorded);
  SetCode(code);
  SetEndLine(0);
  SetDistribution(0);
  SetEndTime(now);
}

void ActionStateBlock::ResetStatus(Instant now) {
  const std::uint8_t code = Code();
  // These four codes survive a reset if they were really recorded; the line, distribution and end
  // time are renewed regardless.
  const bool kept = (Flags() & kCodeRecorded) && (code == 213 || code == 215 || code == 226 || code == 228);
  if (!kept) {
    SetFlags(Flags() & ~kCodeRecorded);
    SetCode(0);
  }
  SetEndLine(0);
  SetDistribution(0);
  SetEndTime(now);
}

void ActionStateBlock::StartRun(Instant now) {
  SetFlags(Flags() & ~kCodeRecorded);
  SetCode(0);
  // Only the first attempt counts as a new run, so this test must come before the attempt count is
  // raised.
  if (AttemptCount() == 0) SetRunCount(static_cast<std::uint16_t>(RunCount() + 1));
  SetCurrentLine(0);
  SetAttemptCount(static_cast<std::uint16_t>(AttemptCount() + 1));
  SetStartTime(now);
}

void SetActionStatus(const MessageLocation& location, std::uint8_t code) {
  NotationReference notation(location);
  ActionStateBlock(notation.Set().StateBlock()).SetStatus(code, ActionPorts::The().Now());
}

void ResetActionStatus(const MessageLocation& location) {
  NotationReference notation(location);
  ActionStateBlock(notation.Set().StateBlock()).ResetStatus(ActionPorts::The().Now());
}
