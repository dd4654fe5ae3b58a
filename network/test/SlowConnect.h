// Fixtures for a connect that a signal interrupts.
//
// LateListener: a loopback listener that completes no connection until told
// to: its accept queue is held full, so the kernel drops a client's SYN and
// the client's connect waits for its next try (about a second later). Open
// then empties the queue and, on a thread of its own, answers the next
// connection with a fixed reply. A signal sent to a connecting thread
// meanwhile lands in the middle of its connect.
#pragma once

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace httptest {

class LateListener {
public:
  LateListener();
  ~LateListener();
  LateListener(const LateListener&) = delete;
  LateListener& operator=(const LateListener&) = delete;

  // 0 when the listener could not be set up.
  std::uint16_t Port() const { return m_port; }
  // Lets connections through: the next one gets its request read up to the
  // blank line, then reply, then the connection is closed.
  void Open(const std::string& reply);
  // The request received, once the answering thread has ended.
  std::string Request();

private:
  void Serve(std::string reply);

  int m_listener = -1;
  int m_filler = -1;
  std::uint16_t m_port = 0;
  std::thread m_server;
  std::string m_request;
};

// Installs a SIGCHLD handler without SA_RESTART, as the agent's is, and
// from Start on sends SIGCHLD to the thread that built the object every
// 50 ms, until Stop or the end of the object; the old handler then comes
// back.
class ChildSignals {
public:
  ChildSignals();
  ~ChildSignals();
  ChildSignals(const ChildSignals&) = delete;
  ChildSignals& operator=(const ChildSignals&) = delete;

  void Start();
  void Stop();
  // How many the handler saw.
  static int Delivered();

private:
  struct sigaction m_previous {};
  pthread_t m_target;
  std::atomic<bool> m_stop{false};
  std::thread m_sender;
};

}  // namespace httptest
