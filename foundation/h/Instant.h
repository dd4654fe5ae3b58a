// Points in time, durations and the clocks.
//
// Instant: a signed 64-bit count of microseconds since 1970-01-01 00:00:00
// UTC. TimeInterval: a signed 64-bit count of microseconds. TimeMark:
// microseconds since the first TimeMark::Now() of the process, read from the
// real-time clock, so marks follow a change of the system clock (they are
// not monotonic when the clock is set back).
//
// Arithmetic is plain 64-bit two's-complement arithmetic: nothing saturates
// and an overflow wraps (it is never undefined behaviour). Division truncates
// towards zero; dividing by zero throws IntervalDivisionByZero.
// Every function may be called from any thread.
#pragma once

#include <cstdint>
#include <limits>

#include "Exceptions.h"

class TimeObject;
struct DateRecord;
struct TimeZone;

DECLARE_EXCEPTION(IntervalDivisionByZero, DebuggableException);

namespace timearithmetic {
// Wrapping 64-bit operations, done in unsigned arithmetic where signed
// overflow would be undefined.
constexpr std::int64_t Add(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
constexpr std::int64_t Subtract(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}
constexpr std::int64_t Multiply(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
}
std::int64_t Divide(std::int64_t a, std::int64_t b);
}  // namespace timearithmetic

class TimeInterval {
public:
  constexpr TimeInterval() = default;
  constexpr explicit TimeInterval(std::int64_t microseconds) : m_microseconds(microseconds) {}

  constexpr std::int64_t Microseconds() const { return m_microseconds; }

  TimeInterval& operator+=(TimeInterval other) {
    m_microseconds = timearithmetic::Add(m_microseconds, other.m_microseconds);
    return *this;
  }
  TimeInterval& operator-=(TimeInterval other) {
    m_microseconds = timearithmetic::Subtract(m_microseconds, other.m_microseconds);
    return *this;
  }

private:
  std::int64_t m_microseconds = 0;
};

constexpr TimeInterval operator+(TimeInterval a, TimeInterval b) {
  return TimeInterval(timearithmetic::Add(a.Microseconds(), b.Microseconds()));
}
constexpr TimeInterval operator-(TimeInterval a, TimeInterval b) {
  return TimeInterval(timearithmetic::Subtract(a.Microseconds(), b.Microseconds()));
}
constexpr TimeInterval operator-(TimeInterval a) {
  return TimeInterval(timearithmetic::Subtract(0, a.Microseconds()));
}
constexpr TimeInterval operator*(TimeInterval a, std::int64_t count) {
  return TimeInterval(timearithmetic::Multiply(a.Microseconds(), count));
}
constexpr TimeInterval operator*(std::int64_t count, TimeInterval a) { return a * count; }
// How many times b goes into a, truncated towards zero.
inline std::int64_t operator/(TimeInterval a, TimeInterval b) {
  return timearithmetic::Divide(a.Microseconds(), b.Microseconds());
}
inline TimeInterval operator/(TimeInterval a, std::int64_t count) {
  return TimeInterval(timearithmetic::Divide(a.Microseconds(), count));
}
constexpr bool operator==(TimeInterval a, TimeInterval b) { return a.Microseconds() == b.Microseconds(); }
constexpr bool operator!=(TimeInterval a, TimeInterval b) { return a.Microseconds() != b.Microseconds(); }
constexpr bool operator<(TimeInterval a, TimeInterval b) { return a.Microseconds() < b.Microseconds(); }
constexpr bool operator<=(TimeInterval a, TimeInterval b) { return a.Microseconds() <= b.Microseconds(); }
constexpr bool operator>(TimeInterval a, TimeInterval b) { return a.Microseconds() > b.Microseconds(); }
constexpr bool operator>=(TimeInterval a, TimeInterval b) { return a.Microseconds() >= b.Microseconds(); }

class Instant {
public:
  // The epoch, 1970-01-01 00:00:00 UTC.
  constexpr Instant() = default;
  constexpr explicit Instant(std::int64_t microseconds) : m_microseconds(microseconds) {}
  // The moment a calendar time denotes; the fields are not checked.
  explicit Instant(const TimeObject& time);

  // The current time in whole seconds (always a multiple of 1000000).
  static Instant Now();
  // -2^63: a moment that never happened.
  static constexpr Instant Smallest() { return Instant(std::numeric_limits<std::int64_t>::min()); }

  constexpr std::int64_t Microseconds() const { return m_microseconds; }

  Instant& operator+=(TimeInterval interval) {
    m_microseconds = timearithmetic::Add(m_microseconds, interval.Microseconds());
    return *this;
  }
  Instant& operator-=(TimeInterval interval) {
    m_microseconds = timearithmetic::Subtract(m_microseconds, interval.Microseconds());
    return *this;
  }

private:
  std::int64_t m_microseconds = 0;
};

constexpr Instant operator+(Instant a, TimeInterval b) {
  return Instant(timearithmetic::Add(a.Microseconds(), b.Microseconds()));
}
constexpr Instant operator+(TimeInterval a, Instant b) { return b + a; }
constexpr Instant operator-(Instant a, TimeInterval b) {
  return Instant(timearithmetic::Subtract(a.Microseconds(), b.Microseconds()));
}
constexpr TimeInterval operator-(Instant a, Instant b) {
  return TimeInterval(timearithmetic::Subtract(a.Microseconds(), b.Microseconds()));
}
constexpr bool operator==(Instant a, Instant b) { return a.Microseconds() == b.Microseconds(); }
constexpr bool operator!=(Instant a, Instant b) { return a.Microseconds() != b.Microseconds(); }
constexpr bool operator<(Instant a, Instant b) { return a.Microseconds() < b.Microseconds(); }
constexpr bool operator<=(Instant a, Instant b) { return a.Microseconds() <= b.Microseconds(); }
constexpr bool operator>(Instant a, Instant b) { return a.Microseconds() > b.Microseconds(); }
constexpr bool operator>=(Instant a, Instant b) { return a.Microseconds() >= b.Microseconds(); }

// Microseconds since the first TimeMark::Now() of the process. The base is
// read once, thread-safely, at that first call.
class TimeMark {
public:
  constexpr TimeMark() = default;

  static TimeMark Now();

  constexpr std::int64_t Microseconds() const { return m_microseconds; }

private:
  constexpr explicit TimeMark(std::int64_t microseconds) : m_microseconds(microseconds) {}

  std::int64_t m_microseconds = 0;
};

constexpr TimeInterval operator-(TimeMark a, TimeMark b) {
  return TimeInterval(timearithmetic::Subtract(a.Microseconds(), b.Microseconds()));
}

// Today's date as read on the clocks of the zone.
DateRecord Today(TimeZone zone);

// Makes the C library read the system's time-zone settings again, so that
// local times follow a change of zone.
void RefreshTimeZoneInfo();

// The calendar types complete the conversions declared above.
#include "TimeObject.h"
