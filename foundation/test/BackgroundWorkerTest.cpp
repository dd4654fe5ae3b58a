#include "BackgroundWorker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <stdexcept>

#include "MilliSecondSleep.h"

namespace {

// Polls a condition for at most about twenty seconds.
template <typename Condition>
bool Eventually(Condition condition) {
  for (int i = 0; i < 2000; ++i) {
    if (condition()) return true;
    MilliSecondSleep(10);
  }
  return condition();
}

std::int64_t MonotonicMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Counts its calls, keeps the shortest gap between two calls, and answers
// with a fixed delay. It can be told to throw on its next call.
class CountingWorker : public BackgroundWorker {
public:
  enum class Throw { Nothing, Interrupt, Failure };

  CountingWorker(bool startPaused, std::uint32_t delay) : BackgroundWorker(startPaused), m_delay(delay) {}

  std::uint32_t DoWork() override {
    const std::int64_t now = MonotonicMilliseconds();
    if (m_calls.load() > 0 && now - m_last < m_shortestGap.load()) m_shortestGap.store(now - m_last);
    m_last = now;
    m_calls.fetch_add(1);
    switch (m_throw.exchange(Throw::Nothing)) {
      case Throw::Interrupt:
        throw InterruptWorkException();
      case Throw::Failure:
        m_failed.store(true);
        throw std::runtime_error("ends the worker");
      case Throw::Nothing:
        break;
    }
    return m_delay;
  }

  int Calls() const { return m_calls.load(); }
  std::int64_t ShortestGap() const { return m_shortestGap.load(); }
  void ThrowNext(Throw kind) { m_throw.store(kind); }
  bool Failed() const { return m_failed.load(); }

private:
  const std::uint32_t m_delay;
  std::atomic<int> m_calls{0};
  std::int64_t m_last = 0;  // the worker thread's own
  std::atomic<std::int64_t> m_shortestGap{INT64_MAX};
  std::atomic<Throw> m_throw{Throw::Nothing};
  std::atomic<bool> m_failed{false};
};

TEST(BackgroundWorkerTest, TicksAndShutsDown) {
  CountingWorker worker(false, 0);
  EXPECT_FALSE(worker.IsPaused());
  worker.Launch();
  EXPECT_TRUE(Eventually([&] { return worker.Calls() >= 3; }));
  EXPECT_TRUE(worker.Shutdown(30));
  const int calls = worker.Calls();
  MilliSecondSleep(300);
  EXPECT_EQ(worker.Calls(), calls);  // the thread has ended
  EXPECT_TRUE(worker.Shutdown(0));   // acknowledged for good
}

TEST(BackgroundWorkerTest, DelaysRoundUpToWholeTicks) {
  struct Case {
    std::uint32_t delay;
    std::int64_t shortestGap;  // milliseconds: the ticks of sleep between calls
  };
  const Case cases[] = {{0, 100}, {100, 100}, {250, 300}, {301, 400}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.delay);
    CountingWorker worker(false, c.delay);
    worker.Launch();
    EXPECT_TRUE(Eventually([&] { return worker.Calls() >= 3; }));
    ASSERT_TRUE(worker.Shutdown(30));
    EXPECT_GE(worker.ShortestGap(), c.shortestGap);
  }
}

TEST(BackgroundWorkerTest, PausesAndResumes) {
  CountingWorker worker(true, 0);
  EXPECT_TRUE(worker.IsPaused());
  worker.Launch();
  MilliSecondSleep(300);
  EXPECT_EQ(worker.Calls(), 0);  // started paused

  ASSERT_TRUE(worker.Resume(30));
  EXPECT_FALSE(worker.IsPaused());
  EXPECT_TRUE(Eventually([&] { return worker.Calls() >= 2; }));

  ASSERT_TRUE(worker.Pause(30));
  EXPECT_TRUE(worker.IsPaused());
  const int calls = worker.Calls();  // the pause came before any further call
  MilliSecondSleep(300);
  EXPECT_EQ(worker.Calls(), calls);

  // The first resume was acknowledged: this one returns at once and the
  // worker resumes at its next tick.
  EXPECT_TRUE(worker.Resume(0));
  EXPECT_TRUE(Eventually([&] { return !worker.IsPaused() && worker.Calls() > calls; }));

  EXPECT_TRUE(worker.Pause(0));  // likewise
  EXPECT_TRUE(Eventually([&] { return worker.IsPaused(); }));
  ASSERT_TRUE(worker.Shutdown(30));
}

TEST(BackgroundWorkerTest, ScopedPause) {
  CountingWorker worker(false, 0);
  worker.Launch();
  ASSERT_TRUE(Eventually([&] { return worker.Calls() >= 1; }));
  {
    PauseBackgroundWorker pause(worker, 30);
    EXPECT_TRUE(worker.IsPaused());
  }
  EXPECT_FALSE(worker.IsPaused());
  const int calls = worker.Calls();
  EXPECT_TRUE(Eventually([&] { return worker.Calls() > calls; }));
  ASSERT_TRUE(worker.Shutdown(30));
}

TEST(BackgroundWorkerTest, InterruptedWorkComesBackAtTheNextTick) {
  CountingWorker worker(false, 60000);
  worker.ThrowNext(CountingWorker::Throw::Interrupt);
  worker.Launch();
  // The first call was interrupted, so the long delay of the second applies
  // only after it.
  EXPECT_TRUE(Eventually([&] { return worker.Calls() == 2; }));
  ASSERT_TRUE(worker.Shutdown(30));
  EXPECT_EQ(worker.Calls(), 2);
}

TEST(BackgroundWorkerTest, FailedWorkEndsTheThreadUnacknowledged) {
  CountingWorker worker(false, 0);
  worker.ThrowNext(CountingWorker::Throw::Failure);
  worker.Launch();
  ASSERT_TRUE(Eventually([&] { return worker.Failed(); }));
  EXPECT_FALSE(worker.Shutdown(1));  // waited one second in vain
  EXPECT_EQ(worker.Calls(), 1);
  EXPECT_FALSE(worker.Pause(0));
}

}  // namespace
