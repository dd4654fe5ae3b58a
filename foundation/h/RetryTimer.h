// When to try a repeated network activity next.
//
// After a success the timer waits the regular period (less up to 1/16 of it);
// after a first failure at least the first-failure delay and at most 1.5
// times it; after further failures 1.25 to 1.75 times the time spent since
// the previous failed try. Every delay after a failure lies between the
// first-failure delay and the maximum delay (when the first is not above the
// maximum), and every delay carries a random part so that many agents do not
// retry in step. The random part comes from the C library's rand(), shared
// with the rest of the process and not seeded here, reduced to 0..32767.
//
// A plain value owned by its user: no locks. The owner reads m_nextTry
// directly; a try is due when it is earlier than Instant::Now(). The last try
// being later than the last success means the last try failed. Instant
// arithmetic wraps (see Instant.h); nothing here is undefined for any value.
#pragma once

#include "Instant.h"

class RetryTimer {
public:
  // Plans the next try from the last try when it failed, else from the last
  // success.
  RetryTimer(TimeInterval firstFailureDelay, TimeInterval maximumDelay, TimeInterval delayAfterSuccess,
             Instant lastTry, Instant lastSuccess);

  // A failed try at t; ignored when t is earlier than the last try.
  void MarkFailure(Instant t);
  // A successful try at t. The last success rises to t when t is later; the
  // next try is re-planned unless t is earlier than the last try.
  void MarkSuccess(Instant t);
  // New delays; the next try is re-planned only where it no longer fits them.
  void SetRetryTimes(TimeInterval firstFailureDelay, TimeInterval maximumDelay, TimeInterval delayAfterSuccess);
  // Re-checks the plan against the clock, which may have been set back.
  void ValidateNextTry();
  // A next try earlier than now moves to now plus a random part of the
  // first-failure delay.
  void BumpNextTryToFuture(Instant now);

  // The period after a success, less a random part of up to 1/16 of it.
  TimeInterval DelayAfterSuccess() const;
  // The first-failure delay plus a random part of half of it, not passing the
  // maximum delay.
  TimeInterval DelayAfterFirstFailure() const;
  // 1.25 to 1.75 times the time since the previous failed try, bounded by the
  // first-failure delay and the maximum delay.
  TimeInterval DelayAfterSubsequentFailure(TimeInterval sinceLastTry) const;

  // s times a draw of 0..32767 over 32768, truncated towards zero to whole
  // microseconds: in [0, s) for a positive s, 0 for 0 and 1 microsecond.
  static TimeInterval Skew(TimeInterval s);

  TimeInterval m_firstFailureDelay;
  TimeInterval m_maximumDelay;
  TimeInterval m_delayAfterSuccess;
  Instant m_lastTry;
  Instant m_lastSuccess;
  Instant m_nextTry;

private:
  bool LastTryFailed() const { return m_lastTry > m_lastSuccess; }
};
