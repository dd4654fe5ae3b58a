#include "BackgroundWorker.h"

#include "MilliSecondSleep.h"
#include "PortableThread.h"

namespace {

constexpr std::uint32_t cTickMilliseconds = 100;
constexpr unsigned long cRequestPollMilliseconds = 1000;

bool Request(std::atomic<bool>& request, const std::atomic<bool>& acknowledged, unsigned long n) {
  request.store(true);
  if (acknowledged.load()) return true;
  for (unsigned long i = 0; i < n; ++i) {
    MilliSecondSleep(cRequestPollMilliseconds);
    if (acknowledged.load()) break;
  }
  return acknowledged.load();
}

}  // namespace

BackgroundWorker::BackgroundWorker(bool startPaused) : m_startPaused(startPaused), m_paused(startPaused) {}

BackgroundWorker::~BackgroundWorker() = default;

void BackgroundWorker::Launch() { LaunchThread(&BackgroundWorker::WorkerMain, this); }

bool BackgroundWorker::Shutdown(unsigned long n) { return Request(m_shutdownRequest, m_shutdownAcknowledged, n); }

bool BackgroundWorker::Pause(unsigned long n) { return Request(m_pauseRequest, m_pauseAcknowledged, n); }

bool BackgroundWorker::Resume(unsigned long n) { return Request(m_resumeRequest, m_resumeAcknowledged, n); }

void BackgroundWorker::WorkerMain(void* worker) { static_cast<BackgroundWorker*>(worker)->Work(); }

void BackgroundWorker::Work() {
  std::uint32_t countdown = 0;
  m_paused.store(m_startPaused);
  for (;;) {
    // Each request is taken (cleared) before it is carried out, so a request
    // the owner makes meanwhile is kept for the next tick.
    if (m_shutdownRequest.exchange(false)) {
      // The last touch of the object: the owner may destroy it at once.
      m_shutdownAcknowledged.store(true);
      return;
    }
    if (m_pauseRequest.exchange(false)) {
      m_paused.store(true);
      m_pauseAcknowledged.store(true);
    } else if (m_resumeRequest.exchange(false)) {
      m_paused.store(false);
      m_resumeAcknowledged.store(true);
    }

    if (!m_paused.load() && countdown == 0) {
      try {
        countdown = DoWork();
      } catch (const InterruptWorkException&) {
        countdown = 0;
      }
      // Any other exception leaves this function and ends the thread.
    }

    countdown = countdown < cTickMilliseconds ? 0 : countdown - cTickMilliseconds;
    MilliSecondSleep(cTickMilliseconds);
  }
}

PauseBackgroundWorker::PauseBackgroundWorker(BackgroundWorker& worker, std::uint32_t seconds)
    : m_worker(worker), m_seconds(seconds) {
  m_worker.Pause(m_seconds);
}

PauseBackgroundWorker::~PauseBackgroundWorker() { m_worker.Resume(m_seconds); }
