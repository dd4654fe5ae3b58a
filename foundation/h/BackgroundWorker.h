// BackgroundWorker: a thread that calls DoWork on a countdown and answers
// shutdown, pause and resume requests; PauseBackgroundWorker pauses one for
// the life of a scope.
//
// The worker looks at its requests once a tick (100 ms). A shutdown request
// ends the thread; a pause request stops the calls of DoWork, a resume
// request lets them go on. When not paused and the countdown has run out,
// DoWork is called and its result (milliseconds) becomes the countdown, which
// falls by one tick at every tick, also while paused; so DoWork comes again
// after the larger of one tick and its delay rounded up to whole ticks. A
// DoWork that throws InterruptWorkException is called again at the next
// tick; any other exception ends the thread without acknowledging anything.
//
// Shutdown, Pause and Resume set their request and wait, one second at a
// time for at most n seconds, for the worker to acknowledge that kind of
// request; they answer whether it has. Acknowledgements are never cleared,
// so only the first pause and the first resume wait; later ones return at
// once and the worker carries them out at its next tick. A request that is
// not acknowledged stays set. Every flag is atomic.
//
// The destructor does not stop the thread: the owner destroys the object only
// after Shutdown has returned true (the worker touches nothing of the object
// after acknowledging the shutdown).
#pragma once

#include <atomic>
#include <cstdint>

#include "Exceptions.h"

// Thrown by a DoWork to end its current piece of work early.
DECLARE_SIGNAL(InterruptWorkException);

class BackgroundWorker {
public:
  explicit BackgroundWorker(bool startPaused);
  virtual ~BackgroundWorker();

  BackgroundWorker(const BackgroundWorker&) = delete;
  BackgroundWorker& operator=(const BackgroundWorker&) = delete;

  // One piece of work; returns the milliseconds until the next call.
  virtual std::uint32_t DoWork() = 0;

  // Starts the worker's thread (LaunchThread: may throw ThreadPoolError).
  void Launch();

  bool Shutdown(unsigned long n);
  bool Pause(unsigned long n);
  bool Resume(unsigned long n);

  // The worker's current state.
  bool IsPaused() const { return m_paused.load(); }
  // A shutdown or pause is asked for: long work should stop now.
  bool InterruptRequested() const { return m_shutdownRequest.load() || m_pauseRequest.load(); }

private:
  static void WorkerMain(void* worker);
  void Work();

  std::atomic<bool> m_shutdownRequest{false};
  std::atomic<bool> m_shutdownAcknowledged{false};
  std::atomic<bool> m_pauseRequest{false};
  std::atomic<bool> m_pauseAcknowledged{false};
  std::atomic<bool> m_resumeRequest{false};
  std::atomic<bool> m_resumeAcknowledged{false};
  const bool m_startPaused;
  std::atomic<bool> m_paused;
};

class PauseBackgroundWorker {
public:
  // Pause(seconds) now, Resume(seconds) at the end of the scope.
  PauseBackgroundWorker(BackgroundWorker& worker, std::uint32_t seconds);
  ~PauseBackgroundWorker();

  PauseBackgroundWorker(const PauseBackgroundWorker&) = delete;
  PauseBackgroundWorker& operator=(const PauseBackgroundWorker&) = delete;

private:
  BackgroundWorker& m_worker;
  std::uint32_t m_seconds;
};
