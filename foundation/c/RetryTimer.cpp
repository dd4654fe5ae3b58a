/*
 * Decides when a periodic action should next be tried, from the time of the last try, the time of
 * the last success and three intervals. MarkFailure and MarkSuccess record an outcome and set
 * m_nextTry: after repeated failures the wait grows with the gap between tries, after a success it
 * is close to m_delayAfterSuccess. The delays are partly random through Skew. SetRetryTimes and
 * ValidateNextTry keep a next try that still fits the intervals and compute a new one otherwise.
 */
#include "RetryTimer.h"

#include <cstdlib>

namespace {

// The delays are fractions of 32768. glibc's rand() reaches 2147483647, so
// only its low 15 bits are used: the full range 0..32767 and nothing beyond.
unsigned Draw() { return static_cast<unsigned>(std::rand()) & 0x7FFFu; }

}  // namespace

RetryTimer::RetryTimer(TimeInterval firstFailureDelay, TimeInterval maximumDelay, TimeInterval delayAfterSuccess,
                       Instant lastTry, Instant lastSuccess)
    : m_firstFailureDelay(firstFailureDelay),
      m_maximumDelay(maximumDelay),
      m_delayAfterSuccess(delayAfterSuccess),
      m_lastTry(lastTry),
      m_lastSuccess(lastSuccess) {
  m_nextTry = LastTryFailed() ? m_lastTry + DelayAfterFirstFailure() : m_lastSuccess + DelayAfterSuccess();
}

// A failure dated before the last recorded try changes nothing. The delay is worked out before
// m_lastTry is overwritten, because the gap is measured from the old value.
void RetryTimer::MarkFailure(Instant t) {
  if (t < m_lastTry) return;
  TimeInterval delay = LastTryFailed() ? DelayAfterSubsequentFailure(t - m_lastTry) : DelayAfterFirstFailure();
  m_nextTry = t + delay;
  m_lastTry = t;
}

void RetryTimer::MarkSuccess(Instant t) {
  if (t > m_lastSuccess) m_lastSuccess = t;
  // A late report of a success may move m_lastSuccess forward, but it does not touch the schedule
  // set by a later try.
  if (t < m_lastTry) return;
  m_nextTry = m_lastSuccess + DelayAfterSuccess();
  m_lastTry = t;
}

void RetryTimer::SetRetryTimes(TimeInterval firstFailureDelay, TimeInterval maximumDelay,
                               TimeInterval delayAfterSuccess) {
  m_firstFailureDelay = firstFailureDelay;
  m_maximumDelay = maximumDelay;
  m_delayAfterSuccess = delayAfterSuccess;
  if (LastTryFailed()) {
    if (!(m_lastTry + m_firstFailureDelay <= m_nextTry && m_nextTry <= m_lastTry + m_maximumDelay)) {
      m_nextTry = m_lastTry + DelayAfterFirstFailure();
    }
  } else if (m_nextTry > m_lastSuccess + m_delayAfterSuccess) {
    // A shorter success delay pulls the next try in; a longer one leaves the earlier time
    // standing.
    m_nextTry = m_lastSuccess + DelayAfterSuccess();
  }
}

void RetryTimer::ValidateNextTry() {
  const Instant now = Instant::Now();
  // Recorded times in the future mean the clock was set back. Both are forgotten together, so
  // neither is compared with a time from the other clock setting.
  if (m_lastTry > now || m_lastSuccess > now) {
    m_lastTry = Instant::Smallest();
    m_lastSuccess = Instant::Smallest();
  }
  if (m_nextTry <= now + m_firstFailureDelay) return;
  if (!LastTryFailed()) {
    if (m_lastSuccess <= m_nextTry && m_nextTry <= m_lastSuccess + m_delayAfterSuccess) return;
    m_nextTry = m_lastSuccess + DelayAfterSuccess();
  } else {
    if (m_lastTry + m_firstFailureDelay <= m_nextTry && m_nextTry <= m_lastTry + m_maximumDelay) return;
    m_nextTry = m_lastTry + DelayAfterFirstFailure();
  }
  // The recomputed time can already be past, for instance after both times were reset to the
  // smallest instant.
  BumpNextTryToFuture(now);
}

void RetryTimer::BumpNextTryToFuture(Instant now) {
  if (m_nextTry < now) m_nextTry = now + Skew(m_firstFailureDelay);
}

// Between 15/16 of the interval and all of it: 1600 s gives more than 1500 s and at most 1600 s.
TimeInterval RetryTimer::DelayAfterSuccess() const {
  return m_delayAfterSuccess - Skew(m_delayAfterSuccess / 16);
}

TimeInterval RetryTimer::DelayAfterFirstFailure() const {
  const TimeInterval half = m_firstFailureDelay / 2;
  // The random part is half the first delay, cut so that the sum stays within the maximum. With 60
  // s and a maximum of 80 s, 60 + 30 is too much, so the spread becomes 20 s.
  const TimeInterval spread =
      m_firstFailureDelay + half > m_maximumDelay ? m_maximumDelay - m_firstFailureDelay : half;
  return m_firstFailureDelay + Skew(spread);
}

// Draws from 1.25 to 1.75 times the last gap, with both ends held between the first delay and the
// maximum. With limits 60 s and 3600 s, a gap of 400 s gives 500 to 700 s; a gap of 40 s gives 50
// to 70 s, raised to 60 to 70 s.
TimeInterval RetryTimer::DelayAfterSubsequentFailure(TimeInterval sinceLastTry) const {
  TimeInterval low = sinceLastTry + sinceLastTry / 4;
  TimeInterval high = low + sinceLastTry / 2;
  if (low < m_firstFailureDelay) {
    low = m_firstFailureDelay;
    if (high < m_firstFailureDelay) high = m_firstFailureDelay;
  }
  if (high > m_maximumDelay) {
    high = m_maximumDelay;
    if (low > m_maximumDelay) low = m_maximumDelay;
  }
  return low + Skew(high - low);
}

TimeInterval RetryTimer::Skew(TimeInterval s) {
  // |part| < |s| because the draw is below 32768, so the conversion back fits.
  const double part = static_cast<double>(s.Microseconds()) * static_cast<double>(Draw()) / 32768.0;
  return TimeInterval(static_cast<std::int64_t>(part));
}
