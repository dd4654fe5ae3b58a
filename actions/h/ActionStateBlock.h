// ActionStateBlock: the action manager's fields in the 40-byte state block
// of a message's notation, big-endian: the flags byte (0x01 a result code
// is recorded, 0x02 waits for a restart, 0x04, and the message-type bits),
// the result code, the run and attempt counts, the current line, the start
// time, the end line, the end time and the distribution instant.
//
// SetActionStatus and ResetActionStatus record the manager's outcome;
// StartRun stamps the start of a run. Each writes through the notation
// cache (the notation becomes dirty). Main thread only.
#pragma once

#include <cstdint>

#include "Instant.h"

class MessageLocation;

class ActionStateBlock {
public:
  explicit ActionStateBlock(std::uint8_t* block) : m_block(block) {}

  static constexpr std::uint8_t kCodeRecorded = 0x01;
  static constexpr std::uint8_t kWaitsForRestart = 0x02;
  static constexpr std::uint8_t kStateFlag4 = 0x04;

  std::uint8_t Flags() const { return m_block[0]; }
  void SetFlags(std::uint8_t value) { m_block[0] = value; }
  std::uint8_t Code() const { return m_block[1]; }
  void SetCode(std::uint8_t value) { m_block[1] = value; }
  std::uint16_t RunCount() const { return Get16(2); }
  void SetRunCount(std::uint16_t value) { Set16(2, value); }
  std::uint16_t AttemptCount() const { return Get16(4); }
  void SetAttemptCount(std::uint16_t value) { Set16(4, value); }
  std::uint16_t CurrentLine() const { return Get16(6); }
  void SetCurrentLine(std::uint16_t value) { Set16(6, value); }
  Instant StartTime() const { return Instant(Get64(8)); }
  void SetStartTime(Instant value) { Set64(8, value.Microseconds()); }
  std::uint16_t EndLine() const { return Get16(16); }
  void SetEndLine(std::uint16_t value) { Set16(16, value); }
  Instant EndTime() const { return Instant(Get64(24)); }
  void SetEndTime(Instant value) { Set64(24, value.Microseconds()); }
  std::int64_t Distribution() const { return Get64(32); }
  void SetDistribution(std::int64_t value) { Set64(32, value); }

  // Bit 0 and the code, with the end line 0, no distribution instant and
  // the end time now.
  void SetStatus(std::uint8_t code, Instant now);
  // Clears bit 0 and the code unless 213, 215, 226 or 228 is recorded; end
  // line 0, no distribution instant, the end time now.
  void ResetStatus(Instant now);
  // Bit 0 and the code cleared, the run count raised when no attempt was
  // counted, the attempt count raised, current line 0, the start time now.
  void StartRun(Instant now);

private:
  std::uint16_t Get16(unsigned at) const { return static_cast<std::uint16_t>(m_block[at] << 8 | m_block[at + 1]); }
  void Set16(unsigned at, std::uint16_t value) {
    m_block[at] = static_cast<std::uint8_t>(value >> 8);
    m_block[at + 1] = static_cast<std::uint8_t>(value);
  }
  std::int64_t Get64(unsigned at) const;
  void Set64(unsigned at, std::int64_t value);

  std::uint8_t* m_block;
};

// Through the location's notation, with the action clock's now.
void SetActionStatus(const MessageLocation& location, std::uint8_t code);
void ResetActionStatus(const MessageLocation& location);
