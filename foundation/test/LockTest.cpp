#include "AccessLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>

#include "CriticalSectionPL.h"
#include "MilliSecondSleep.h"
#include "PollingSupport.h"

namespace {

// Another thread that takes a lock once and lets it go again. Whether it
// got through shows whether the lock is free for other threads.
class Prober {
public:
  explicit Prober(std::function<void()> takeAndDrop)
      : m_thread([this, takeAndDrop] {
          takeAndDrop();
          m_acquired.store(true);
        }) {}
  explicit Prober(AccessLock& lock)
      : Prober([&lock] {
          lock.Lock();
          lock.Unlock();
        }) {}
  explicit Prober(const CriticalSectionPL& section)
      : Prober([&section] { CriticalSectionTokenPL token = section.GetToken(); }) {}
  ~Prober() { m_thread.join(); }

  bool Acquired() const { return m_acquired.load(); }
  // A short look: while the lock is held the prober must not get it. (Too
  // short a look can only miss a fault, never invent one.)
  bool AcquiredSoon() const {
    MilliSecondSleep(100);
    return Acquired();
  }

private:
  std::atomic<bool> m_acquired{false};
  std::thread m_thread;
};

// Runs body on another thread and answers whether it finished within the
// polling limit (a thread that deadlocked on a non-recursive mutex never
// does; it is then left behind).
template <typename Body>
bool FinishesOnAnotherThread(Body body) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([body, done] {
    body();
    done->store(true);
  });
  const bool finished = Eventually([&] { return done->load(); });
  if (finished) {
    thread.join();
  } else {
    thread.detach();
  }
  return finished;
}

TEST(AccessLockTest, IsRecursiveAndFreeAfterTheLastHolder) {
  AccessLock lock;
  std::unique_ptr<AccessLocker> outer;
  std::unique_ptr<AccessLocker> inner;
  std::unique_ptr<Prober> prober;
  ASSERT_TRUE(FinishesOnAnotherThread([&] {
    outer = std::make_unique<AccessLocker>(lock);
    inner = std::make_unique<AccessLocker>(lock);  // the same thread again: no wait
    prober = std::make_unique<Prober>(lock);
    EXPECT_FALSE(prober->AcquiredSoon());
    inner.reset();
    EXPECT_FALSE(prober->AcquiredSoon());  // still held once
    outer.reset();
    EXPECT_TRUE(Eventually([&] { return prober->Acquired(); }));
  }));
}

TEST(AccessLockTest, LockerReleasesOnAnException) {
  AccessLock lock;
  try {
    AccessLocker locker(lock);
    throw std::runtime_error("leaving the scope");
  } catch (const std::runtime_error&) {
  }
  Prober prober(lock);
  EXPECT_TRUE(Eventually([&] { return prober.Acquired(); }));
}

TEST(AccessLockTest, ExcludesOtherThreads) {
  AccessLock lock;
  int counter = 0;  // guarded by lock only: a race here shows in ThreadSanitizer
  auto work = [&] {
    for (int i = 0; i < 10000; ++i) {
      AccessLocker locker(lock);
      AccessLocker again(lock);
      ++counter;
    }
  };
  std::thread a(work);
  std::thread b(work);
  a.join();
  b.join();
  EXPECT_EQ(counter, 20000);
}

TEST(CriticalSectionPLTest, CopiesHoldUntilTheLastIsGone) {
  CriticalSectionPL section;
  std::unique_ptr<Prober> prober;
  ASSERT_TRUE(FinishesOnAnotherThread([&] {
    auto first = std::make_unique<CriticalSectionTokenPL>(section.GetToken());
    auto second = std::make_unique<CriticalSectionTokenPL>(*first);
    auto third = std::make_unique<CriticalSectionTokenPL>(*second);
    {
      // The holding thread may take the section again.
      CriticalSectionTokenPL nested = section.GetToken();
    }
    prober = std::make_unique<Prober>(section);
    first.reset();
    EXPECT_FALSE(prober->AcquiredSoon());
    third.reset();
    EXPECT_FALSE(prober->AcquiredSoon());
    second.reset();  // the third of the three holders
    EXPECT_TRUE(Eventually([&] { return prober->Acquired(); }));
  }));
  prober.reset();

  ASSERT_TRUE(FinishesOnAnotherThread([&] {
    auto only = std::make_unique<CriticalSectionTokenPL>(section.GetToken());
    prober = std::make_unique<Prober>(section);
    EXPECT_FALSE(prober->AcquiredSoon());
    only.reset();  // never copied: unlocks at once
    EXPECT_TRUE(Eventually([&] { return prober->Acquired(); }));
  }));
}

TEST(CriticalSectionPLTest, ExcludesOtherThreads) {
  CriticalSectionPL section;
  int counter = 0;  // guarded by the section only
  auto work = [&] {
    for (int i = 0; i < 10000; ++i) {
      CriticalSectionTokenPL token = section.GetToken();
      CriticalSectionTokenPL copy(token);
      ++counter;
    }
  };
  std::thread a(work);
  std::thread b(work);
  a.join();
  b.join();
  EXPECT_EQ(counter, 20000);
}

}  // namespace
