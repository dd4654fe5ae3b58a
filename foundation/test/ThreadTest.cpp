#include "PortableThread.h"

#include <pthread.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "MilliSecondSleep.h"
#include "PollingSupport.h"
#include "Threadable.h"

namespace {

std::atomic<int> g_signals{0};
void CountSignal(int) { g_signals.fetch_add(1); }

TEST(MilliSecondSleepTest, WaitsTheFullTimeThroughSignals) {
  // A handler without SA_RESTART, as the agent's are: every signal interrupts
  // a blocking call.
  struct sigaction action {};
  action.sa_handler = &CountSignal;
  sigemptyset(&action.sa_mask);
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

  const pthread_t sleeper = pthread_self();
  std::atomic<bool> done{false};
  std::thread sender([&] {
    while (!done.load()) {
      pthread_kill(sleeper, SIGUSR1);
      MilliSecondSleep(20);
    }
  });

  const double start = Seconds(CLOCK_MONOTONIC);
  MilliSecondSleep(1100);  // a whole second and a remainder
  const double elapsed = Seconds(CLOCK_MONOTONIC) - start;
  done.store(true);
  sender.join();
  sigaction(SIGUSR1, &previous, nullptr);

  EXPECT_GT(g_signals.load(), 0);
  EXPECT_GE(elapsed, 1.1);
}

void Count(void* counter) { static_cast<std::atomic<int>*>(counter)->fetch_add(1); }

TEST(PortableThreadTest, NullFunctionStartsNothing) {
  EXPECT_FALSE(PortableThread::RunPortableThread(nullptr, nullptr));
  EXPECT_EQ(PortableThread::CreatePortableThread(nullptr, nullptr), nullptr);
  EXPECT_THROW(LaunchThread(nullptr, nullptr), ThreadPoolError);
}

TEST(PortableThreadTest, RunAndLaunchCallTheFunction) {
  std::atomic<int> counter{0};
  ASSERT_TRUE(PortableThread::RunPortableThread(&Count, &counter));
  LaunchThread(&Count, &counter);
  EXPECT_TRUE(Eventually([&] { return counter.load() == 2; }));
}

// A function that waits for permission to return, so that the owner can act
// while it runs; it may end with an exception.
struct Gate {
  std::atomic<bool> open{false};
  std::atomic<bool> entered{false};
  std::atomic<bool> leaving{false};
  bool throwAtEnd = false;
};

void PassGate(void* argument) {
  Gate* gate = static_cast<Gate*>(argument);
  gate->entered.store(true);
  while (!gate->open.load()) MilliSecondSleep(1);
  const bool throwAtEnd = gate->throwAtEnd;
  gate->leaving.store(true);  // the gate is not touched after this
  if (throwAtEnd) throw std::runtime_error("dropped by the thread");
}

TEST(PortableThreadTest, HandleReportsCompletion) {
  for (bool throwAtEnd : {false, true}) {
    SCOPED_TRACE(throwAtEnd ? "function throws" : "function returns");
    Gate gate;
    gate.throwAtEnd = throwAtEnd;
    PortableThread* thread = PortableThread::CreatePortableThread(&PassGate, &gate);
    ASSERT_NE(thread, nullptr);
    ASSERT_TRUE(Eventually([&] { return gate.entered.load(); }));
    EXPECT_FALSE(thread->IsComplete());
    gate.open.store(true);
    EXPECT_TRUE(Eventually([&] { return thread->IsComplete(); }));
    thread->Abandon();
  }
}

TEST(PortableThreadTest, AbandonBeforeCompletionDoesNotWait) {
  auto gate = std::make_unique<Gate>();
  PortableThread* thread = PortableThread::CreatePortableThread(&PassGate, gate.get());
  ASSERT_NE(thread, nullptr);
  ASSERT_TRUE(Eventually([&] { return gate->entered.load(); }));
  thread->Abandon();  // the function still runs; its argument stays valid
  gate->open.store(true);
  EXPECT_TRUE(Eventually([&] { return gate->leaving.load(); }));
}

struct StackReport {
  std::atomic<bool> done{false};
  std::size_t size = 0;
  int detachState = -1;
};

void ReportStack(void* argument) {
  StackReport* report = static_cast<StackReport*>(argument);
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
    pthread_attr_getstacksize(&attributes, &report->size);
    pthread_attr_getdetachstate(&attributes, &report->detachState);
    pthread_attr_destroy(&attributes);
  }
  report->done.store(true);
}

struct StackCase {
  std::size_t defaultSize;  // 0: the process's own default
  std::size_t smallest;
  std::size_t largest;
};

// Runs in a process of its own and exits 0 when the new thread's stack and
// detach state are right, else prints what was wrong and exits 1.
void CheckNewThreadStack(const StackCase& c) {
  if (c.defaultSize != 0) {
    pthread_attr_t defaults;
    pthread_attr_init(&defaults);
    pthread_attr_setstacksize(&defaults, c.defaultSize);
    if (pthread_setattr_default_np(&defaults) != 0) {
      std::fprintf(stderr, "cannot set the default stack size\n");
      std::exit(1);
    }
    pthread_attr_destroy(&defaults);
  }
  StackReport report;
  PortableThread* thread = PortableThread::CreatePortableThread(&ReportStack, &report);
  if (thread == nullptr) {
    std::fprintf(stderr, "no thread\n");
    std::exit(1);
  }
  if (!Eventually([&] { return thread->IsComplete(); })) {
    std::fprintf(stderr, "the thread did not end\n");
    std::exit(1);
  }
  thread->Abandon();
  const bool ok = report.done.load() && report.size >= c.smallest && report.size <= c.largest &&
                  report.detachState == PTHREAD_CREATE_DETACHED;
  if (!ok) {
    std::fprintf(stderr, "stack %zu (wanted %zu to %zu), detach state %d\n", report.size, c.smallest, c.largest,
                 report.detachState);
  }
  std::exit(ok ? 0 : 1);
}

// Each case runs in a freshly started copy of this program: the C library
// hands a new thread the cached stack of an ended one when that is large
// enough, and threads of earlier tests leave stacks of any size behind.
TEST(PortableThreadTest, ThreadsAreDetachedWithEnoughStack) {
  const StackCase cases[] = {
      {64 * 1024, PortableThread::cMinimumStackSize, 1024 * 1024 - 1},  // raised
      {2 * 1024 * 1024, 2 * 1024 * 1024, 3 * 1024 * 1024},            // left alone
      {0, PortableThread::cMinimumStackSize, static_cast<std::size_t>(-1)},
  };
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const StackCase& c : cases) {
    EXPECT_EXIT(CheckNewThreadStack(c), testing::ExitedWithCode(0), "") << "default stack " << c.defaultSize;
  }
  GTEST_FLAG_SET(death_test_style, style.c_str());
}

// A thread body that counts its runs and its destruction, and waits for
// permission to end.
std::atomic<int> g_mainRuns{0};
std::atomic<int> g_destroyed{0};

class GatedBody : public Threadable {
public:
  GatedBody(Gate& gate, bool throws) : m_gate(gate), m_throws(throws) {}
  ~GatedBody() override { g_destroyed.fetch_add(1); }
  void Main() override {
    g_mainRuns.fetch_add(1);
    PassGate(&m_gate);
    if (m_throws) throw 42;
  }

private:
  Gate& m_gate;
  bool m_throws;
};

TEST(ThreadableTest, RunsOnceAndOutlivesTheOwnersHandle) {
  g_mainRuns = 0;
  g_destroyed = 0;
  Gate gate;
  {
    ThreadableRef body(new GatedBody(gate, false));
    body.Run();
    body.Run();
    ASSERT_TRUE(Eventually([&] { return gate.entered.load(); }));
    EXPECT_FALSE(body.GetFinished());
    ThreadableRef copy(body);
    ThreadableRef assigned;
    assigned = copy;
    assigned = assigned;
    EXPECT_EQ(assigned.GetThreadable(), body.GetThreadable());
  }
  // The owner's handles are gone while Main runs: the thread keeps it.
  EXPECT_EQ(g_destroyed.load(), 0);
  gate.open.store(true);
  EXPECT_TRUE(Eventually([&] { return g_destroyed.load() == 1; }));
  EXPECT_EQ(g_mainRuns.load(), 1);
}

TEST(ThreadableTest, FinishedFlags) {
  for (bool throws : {false, true}) {
    SCOPED_TRACE(throws ? "Main throws" : "Main returns");
    g_mainRuns = 0;
    g_destroyed = 0;
    Gate gate;
    gate.open.store(true);
    {
      ThreadableRef body(new GatedBody(gate, throws));
      body.Run();
      ASSERT_TRUE(Eventually([&] { return body.GetFinished(); }));
      EXPECT_EQ(body.GetThreadable()->GetUnhandledException(), throws);
      EXPECT_FALSE(body.GetTimeoutAbort());
      body.Run();  // finished: not started again
    }
    EXPECT_TRUE(Eventually([&] { return g_destroyed.load() == 1; }));
    EXPECT_EQ(g_mainRuns.load(), 1);
  }
}

TEST(ThreadableTest, EmptyHandle) {
  ThreadableRef empty;
  EXPECT_TRUE(empty.GetFinished());
  EXPECT_TRUE(empty.GetTimeoutAbort());
  EXPECT_EQ(empty.GetThreadable(), nullptr);
  empty.Run();
  empty.Main();
  empty.ThreadFinished();
  empty.UnhandledException();
}

}  // namespace
