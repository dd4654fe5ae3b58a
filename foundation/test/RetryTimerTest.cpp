#include "RetryTimer.h"
#include "Stopwatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <ostream>
#include <thread>

// Intervals in failure messages as microsecond counts.
static void PrintTo(const TimeInterval& t, std::ostream* os) { *os << t.Microseconds() << " us"; }
static void PrintTo(const Instant& t, std::ostream* os) { *os << t.Microseconds() << " us"; }

namespace {

constexpr std::int64_t kSecond = 1000000;

TimeInterval Seconds(std::int64_t s) { return TimeInterval(s * kSecond); }

const Instant kT0(1073217909 * kSecond);

struct Spread {
  TimeInterval min{std::numeric_limits<std::int64_t>::max()};
  TimeInterval max{std::numeric_limits<std::int64_t>::min()};
};

// Enough draws that every one of the 32768 values of a seeded run occurs.
constexpr int kDraws = 1000000;

Spread Draw(const std::function<TimeInterval()>& delay, int draws = kDraws) {
  std::srand(4711);
  Spread spread;
  for (int i = 0; i < draws; ++i) {
    TimeInterval d = delay();
    if (d < spread.min) spread.min = d;
    if (d > spread.max) spread.max = d;
  }
  return spread;
}

// The largest value s * r / 32768 takes for r up to 32767.
TimeInterval LargestSkew(TimeInterval s) { return TimeInterval(s.Microseconds() * 32767 / 32768); }

TEST(RetryTimer, SkewDrawsFifteenBits) {
  const Spread spread = Draw([] { return RetryTimer::Skew(TimeInterval(32768)); });
  EXPECT_EQ(spread.min.Microseconds(), 0);
  EXPECT_EQ(spread.max.Microseconds(), 32767);
  for (int i = 0; i < 1000; ++i) {
    EXPECT_EQ(RetryTimer::Skew(TimeInterval(0)).Microseconds(), 0);
    EXPECT_EQ(RetryTimer::Skew(TimeInterval(1)).Microseconds(), 0);
    const TimeInterval big = RetryTimer::Skew(TimeInterval(std::numeric_limits<std::int64_t>::max()));
    EXPECT_GE(big.Microseconds(), 0);
    const TimeInterval negative = RetryTimer::Skew(Seconds(-10));
    EXPECT_LE(negative, TimeInterval(0));
    EXPECT_GT(negative, Seconds(-10));
  }
}

// A first failure waits from the first-failure delay up to 1.5 times it,
// never past the maximum; the draws reach both ends of the range.
TEST(RetryTimer, FirstFailureDelaysSpreadOverTheWholeRange) {
  struct Row {
    std::int64_t first, maximum;  // seconds
    std::int64_t spread;          // microseconds: the delay lies in [first, first + spread)
  } rows[] = {
      {60, 3600, 30 * kSecond},
      {60, 70, 10 * kSecond},
      {60, 90, 30 * kSecond},
      {60, 60, 0},
      {1, 3600, kSecond / 2},
  };
  for (const Row& row : rows) {
    const RetryTimer timer(Seconds(row.first), Seconds(row.maximum), Seconds(21600), kT0, kT0);
    const Spread spread = Draw([&] { return timer.DelayAfterFirstFailure(); });
    EXPECT_EQ(spread.min, Seconds(row.first)) << row.first << " " << row.maximum;
    EXPECT_EQ(spread.max, Seconds(row.first) + LargestSkew(TimeInterval(row.spread)))
        << row.first << " " << row.maximum;
  }
}

TEST(RetryTimer, SubsequentFailureDelays) {
  struct Row {
    std::int64_t since;      // seconds since the previous failed try
    std::int64_t low, high;  // the delay lies in [low, high) seconds, or is low when equal
  } rows[] = {
      {100, 125, 175},
      {40, 60, 70},      // 50..70 raised to the first-failure delay at the low end
      {10, 60, 60},      // both below the first-failure delay
      {2400, 3000, 3600},
      {3000, 3600, 3600},  // both above the maximum
      {0, 60, 60},
  };
  const RetryTimer timer(Seconds(60), Seconds(3600), Seconds(21600), kT0, kT0);
  for (const Row& row : rows) {
    const Spread spread = Draw([&] { return timer.DelayAfterSubsequentFailure(Seconds(row.since)); }, 100000);
    const TimeInterval range = Seconds(row.high - row.low);
    EXPECT_GE(spread.min, Seconds(row.low)) << row.since;
    EXPECT_LE(spread.min, Seconds(row.low) + range / 1000) << row.since;
    EXPECT_LE(spread.max, Seconds(row.low) + LargestSkew(range)) << row.since;
    EXPECT_GE(spread.max, Seconds(row.high) - range / 1000) << row.since;
  }
}

TEST(RetryTimer, DelayAfterSuccessLosesUpToASixteenth) {
  const RetryTimer timer(Seconds(60), Seconds(3600), Seconds(21600), kT0, kT0);
  const Spread spread = Draw([&] { return timer.DelayAfterSuccess(); }, 100000);
  EXPECT_LE(spread.max, Seconds(21600));
  EXPECT_GE(spread.max, Seconds(21600) - Seconds(1350) / 1000);
  EXPECT_GE(spread.min, Seconds(21600) - LargestSkew(Seconds(1350)));
  EXPECT_LE(spread.min, Seconds(21600 - 1350) + Seconds(1350) / 1000);
  EXPECT_GT(spread.min, Seconds(5 * 3600 + 37 * 60 + 30));
}

TEST(RetryTimer, ConstructionPlansFromTheLastTry) {
  std::srand(1);
  for (int i = 0; i < 1000; ++i) {
    const RetryTimer afterSuccess(Seconds(60), Seconds(3600), Seconds(21600), kT0, kT0 + Seconds(5));
    EXPECT_GT(afterSuccess.m_nextTry, kT0 + Seconds(5) + Seconds(5 * 3600 + 37 * 60 + 30));
    EXPECT_LE(afterSuccess.m_nextTry, kT0 + Seconds(5) + Seconds(6 * 3600));

    const RetryTimer afterFailure(Seconds(60), Seconds(3600), Seconds(21600), kT0 + Seconds(5), kT0);
    EXPECT_GE(afterFailure.m_nextTry, kT0 + Seconds(65));
    EXPECT_LT(afterFailure.m_nextTry, kT0 + Seconds(95));
  }
  // The control manager's relay-selection timer: a try is due at once.
  const RetryTimer never(Seconds(60), Seconds(3600), Seconds(21600), Instant::Smallest(), Instant::Smallest());
  EXPECT_LE(never.m_nextTry, Instant::Smallest() + Seconds(21600));
  EXPECT_LT(never.m_nextTry, Instant::Now());
}

TEST(RetryTimer, FailuresAndSuccesses) {
  std::srand(2);
  RetryTimer timer(Seconds(60), Seconds(3600), Seconds(21600), kT0, kT0);

  timer.MarkFailure(kT0 + Seconds(10));  // a first failure
  EXPECT_EQ(timer.m_lastTry, kT0 + Seconds(10));
  EXPECT_GE(timer.m_nextTry - timer.m_lastTry, Seconds(60));
  EXPECT_LT(timer.m_nextTry - timer.m_lastTry, Seconds(90));

  timer.MarkFailure(kT0 + Seconds(110));  // 100 s after the previous failure
  EXPECT_EQ(timer.m_lastTry, kT0 + Seconds(110));
  EXPECT_GE(timer.m_nextTry - timer.m_lastTry, Seconds(125));
  EXPECT_LT(timer.m_nextTry - timer.m_lastTry, Seconds(175));

  timer.MarkFailure(kT0 + Seconds(3110));  // 3000 s after
  EXPECT_EQ(timer.m_nextTry, kT0 + Seconds(3110 + 3600));

  // An earlier failure changes nothing.
  const RetryTimer before = timer;
  timer.MarkFailure(kT0 + Seconds(3109));
  EXPECT_EQ(timer.m_lastTry, before.m_lastTry);
  EXPECT_EQ(timer.m_lastSuccess, before.m_lastSuccess);
  EXPECT_EQ(timer.m_nextTry, before.m_nextTry);

  // An earlier success only raises the last success.
  timer.MarkSuccess(kT0 + Seconds(3000));
  EXPECT_EQ(timer.m_lastSuccess, kT0 + Seconds(3000));
  EXPECT_EQ(timer.m_lastTry, before.m_lastTry);
  EXPECT_EQ(timer.m_nextTry, before.m_nextTry);
  timer.MarkSuccess(kT0 + Seconds(2000));
  EXPECT_EQ(timer.m_lastSuccess, kT0 + Seconds(3000));

  timer.MarkSuccess(kT0 + Seconds(4000));
  EXPECT_EQ(timer.m_lastSuccess, kT0 + Seconds(4000));
  EXPECT_EQ(timer.m_lastTry, kT0 + Seconds(4000));
  EXPECT_GT(timer.m_nextTry - timer.m_lastSuccess, Seconds(21600 - 21600 / 16));
  EXPECT_LE(timer.m_nextTry - timer.m_lastSuccess, Seconds(21600));

  // After a success the next failure is a first failure again.
  timer.MarkFailure(kT0 + Seconds(9000));
  EXPECT_GE(timer.m_nextTry - timer.m_lastTry, Seconds(60));
  EXPECT_LT(timer.m_nextTry - timer.m_lastTry, Seconds(90));
}

TEST(RetryTimer, SetRetryTimesKeepsAPlanThatStillFits) {
  struct Row {
    bool failed;
    std::int64_t nextTry;             // seconds after the last try
    std::int64_t first, maximum, success;
    bool kept;
  } rows[] = {
      {true, 80, 60, 3600, 21600, true},
      {true, 60, 60, 3600, 21600, true},
      {true, 3600, 60, 3600, 21600, true},
      {true, 59, 60, 3600, 21600, false},
      {true, 3601, 60, 3600, 21600, false},
      {false, 21600, 60, 3600, 21600, true},
      {false, 100, 60, 3600, 21600, true},
      {false, 21601, 60, 3600, 21600, false},
      {false, 7200, 60, 3600, 3600, false},
  };
  std::srand(3);
  for (const Row& row : rows) {
    RetryTimer timer(Seconds(10), Seconds(100000), Seconds(100000), kT0, kT0 - Seconds(row.failed ? 1 : 0));
    timer.m_nextTry = kT0 + Seconds(row.nextTry);
    timer.SetRetryTimes(Seconds(row.first), Seconds(row.maximum), Seconds(row.success));
    EXPECT_EQ(timer.m_firstFailureDelay, Seconds(row.first));
    EXPECT_EQ(timer.m_maximumDelay, Seconds(row.maximum));
    EXPECT_EQ(timer.m_delayAfterSuccess, Seconds(row.success));
    if (row.kept) {
      EXPECT_EQ(timer.m_nextTry, kT0 + Seconds(row.nextTry)) << row.nextTry;
    } else if (row.failed) {
      EXPECT_GE(timer.m_nextTry, kT0 + Seconds(row.first)) << row.nextTry;
      EXPECT_LT(timer.m_nextTry, kT0 + Seconds(row.first + row.first / 2)) << row.nextTry;
    } else {
      EXPECT_GT(timer.m_nextTry, kT0 + Seconds(row.success - row.success / 16)) << row.nextTry;
      EXPECT_LE(timer.m_nextTry, kT0 + Seconds(row.success)) << row.nextTry;
    }
  }
}

TEST(RetryTimer, ValidateNextTryAfterTheClockWasSetBack) {
  std::srand(5);
  const Instant before = Instant::Now();
  // The last success lies a day after now, the next try six hours after it.
  RetryTimer timer(Seconds(60), Seconds(3600), Seconds(21600), before + Seconds(86400) - Seconds(1),
                   before + Seconds(86400));
  timer.ValidateNextTry();
  const Instant after = Instant::Now();
  EXPECT_EQ(timer.m_lastTry, Instant::Smallest());
  EXPECT_EQ(timer.m_lastSuccess, Instant::Smallest());
  EXPECT_GE(timer.m_nextTry, before);
  EXPECT_LT(timer.m_nextTry, after + Seconds(60));
}

TEST(RetryTimer, ValidateNextTryKeepsOrReplans) {
  std::srand(6);
  const Instant now = Instant::Now();
  // A next try within the first-failure delay from now stays, whatever else.
  RetryTimer soon(Seconds(60), Seconds(3600), Seconds(21600), now - Seconds(100), now - Seconds(50));
  soon.m_nextTry = now + Seconds(30);
  soon.ValidateNextTry();
  EXPECT_EQ(soon.m_nextTry, now + Seconds(30));
  EXPECT_EQ(soon.m_lastTry, now - Seconds(100));

  // After a success, a next try within the period stays.
  RetryTimer planned(Seconds(60), Seconds(3600), Seconds(21600), now - Seconds(100), now - Seconds(50));
  planned.m_nextTry = now + Seconds(3600);
  planned.ValidateNextTry();
  EXPECT_EQ(planned.m_nextTry, now + Seconds(3600));

  // After a failure, a next try beyond the maximum delay is replanned from
  // the last try.
  RetryTimer failed(Seconds(60), Seconds(3600), Seconds(21600), now - Seconds(10), now - Seconds(50));
  failed.m_nextTry = now + Seconds(7200);
  failed.ValidateNextTry();
  EXPECT_GE(failed.m_nextTry, now + Seconds(50));
  EXPECT_LT(failed.m_nextTry, now + Seconds(80));

  // A replanned try that lies in the past is moved to just after now.
  RetryTimer old(Seconds(60), Seconds(3600), Seconds(21600), now - Seconds(1000), now - Seconds(1050));
  old.m_nextTry = now + Seconds(7200);
  const Instant start = Instant::Now();
  old.ValidateNextTry();
  EXPECT_GE(old.m_nextTry, start);
  EXPECT_LT(old.m_nextTry, Instant::Now() + Seconds(60));
}

TEST(RetryTimer, BumpNextTryToFuture) {
  std::srand(7);
  RetryTimer timer(Seconds(60), Seconds(3600), Seconds(21600), kT0, kT0);
  timer.m_nextTry = kT0 + Seconds(10);
  timer.BumpNextTryToFuture(kT0 + Seconds(5));
  EXPECT_EQ(timer.m_nextTry, kT0 + Seconds(10));
  timer.BumpNextTryToFuture(kT0 + Seconds(20));
  EXPECT_GE(timer.m_nextTry, kT0 + Seconds(20));
  EXPECT_LT(timer.m_nextTry, kT0 + Seconds(80));
}

// Lower bounds only: sleeps last at least as long as asked.
TEST(Stopwatch, AccumulatesRunningPeriods) {
  using std::chrono::milliseconds;
  Stopwatch watch;
  EXPECT_EQ(watch.ElapsedTime(), TimeInterval(0));
  watch.Start();
  std::this_thread::sleep_for(milliseconds(20));
  watch.Stop();
  const TimeInterval first = watch.ElapsedTime();
  EXPECT_GE(first, TimeInterval(20000));
  std::this_thread::sleep_for(milliseconds(10));
  EXPECT_EQ(watch.ElapsedTime(), first);  // stopped: no change

  watch.Start();
  std::this_thread::sleep_for(milliseconds(10));
  const TimeInterval running = watch.ElapsedTime();
  EXPECT_GE(running, first + TimeInterval(10000));
  EXPECT_GE(watch.ElapsedTime(), running);

  watch.Reset();
  EXPECT_EQ(watch.ElapsedTime(), TimeInterval(0));
  std::this_thread::sleep_for(milliseconds(5));
  EXPECT_EQ(watch.ElapsedTime(), TimeInterval(0));  // reset also stops
}

TEST(Stopwatch, StartingAgainDropsTheRunningPeriod) {
  Stopwatch watch;
  watch.Start();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  watch.Start();
  watch.Stop();
  EXPECT_LT(watch.ElapsedTime(), TimeInterval(30000));
}

}  // namespace
