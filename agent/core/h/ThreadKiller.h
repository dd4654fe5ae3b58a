// ThreadKiller: the process-wide kill flag that worker threads poll to
// abandon their work once the agent is stopping.
//
// m_kill only goes from false to true (every stop request sets it) and is
// never cleared. It is a lock-free atomic: the SIGTERM/SIGINT handler sets
// it and any thread may read it.
#pragma once

#include <atomic>

class ThreadKiller {
public:
  static std::atomic<bool> m_kill;
};

static_assert(std::atomic<bool>::is_always_lock_free, "the kill flag is set from a signal handler");
