// ProgressFloor: the least progress an HTTP exchange must make, so that no
// peer holds an exchange (and the thread waiting on it) as long as it likes.
// Both HTTP clients keep one for each exchange.
//
// The rule, with T the exchange's time-out: the reply header, from its
// status line to its blank line, must be complete within T of the moment the
// request went; the reply's body must then move at least
// cMinimumBytesPerSecond × T bytes in every window of length T, as curl's
// low-speed limit has it (a window that met the floor is followed by the
// next). The floor is far below what a 56 kbit/s link moves (7000 bytes a
// second), so slow links pass; a peer that trickles bytes to stay under the
// time-out of each read does not. Missing the floor ends the exchange as
// the time-out would. A time-out of zero sets no floor.
//
// Time is the monotonic clock: a change of the system clock moves nothing.
#pragma once

#include <chrono>
#include <cstdint>

#include "Instant.h"

class ProgressFloor {
public:
  static constexpr std::uint64_t cMinimumBytesPerSecond = 1024;

  explicit ProgressFloor(TimeInterval timeout);

  // The reply header is awaited from now.
  void AwaitHeader();
  // The body begins now: the first window opens.
  void StartBody();
  // Bytes of the body received.
  void Moved(std::uint64_t bytes) { m_moved += bytes; }

  // False once the floor is missed: the header not complete within its
  // time, or a window that ended having moved too little. A window that met
  // the floor is replaced by a new one from now.
  bool Holds();
  // How long a wait may last before Holds must be asked again: at least 1 ms;
  // 0 when there is no floor.
  std::uint32_t MillisecondsLeft() const;

  // The least a window of the time-out given must move.
  static std::uint64_t MinimumBytes(TimeInterval timeout);

private:
  using Clock = std::chrono::steady_clock;

  std::chrono::microseconds m_length;
  std::uint64_t m_minimum;
  bool m_inBody = false;
  Clock::time_point m_end;  // of the header's time or the current window
  std::uint64_t m_moved = 0;
};
