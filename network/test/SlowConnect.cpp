#include "SlowConnect.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace httptest {

namespace {

constexpr int kWaitMilliseconds = 10000;

bool WaitFor(int socket, short events) {
  pollfd wait{socket, events, 0};
  int ready;
  do {
    ready = ::poll(&wait, 1, kWaitMilliseconds);
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

std::atomic<int> g_delivered{0};
static_assert(std::atomic<int>::is_always_lock_free, "counted in a signal handler");

void CountSignal(int) { g_delivered.fetch_add(1); }

}  // namespace

LateListener::LateListener() {
  m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // A backlog of 0 holds one finished connection; the filler takes it.
  if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(m_listener, 0) != 0 || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return;
  m_filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (m_filler < 0) return;
  if (::connect(m_filler, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) return;
  if (!WaitFor(m_filler, POLLOUT)) return;
  m_port = ntohs(address.sin_port);
}

LateListener::~LateListener() {
  if (m_server.joinable()) m_server.join();
  if (m_filler >= 0) ::close(m_filler);
  if (m_listener >= 0) ::close(m_listener);
}

void LateListener::Open(const std::string& reply) {
  m_server = std::thread(&LateListener::Serve, this, reply);
}

std::string LateListener::Request() {
  if (m_server.joinable()) m_server.join();
  return m_request;
}

void LateListener::Serve(std::string reply) {
  const int queued = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (queued >= 0) ::close(queued);
  if (!WaitFor(m_listener, POLLIN)) return;
  const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (client < 0) return;
  char buffer[4096];
  while (m_request.find("\r\n\r\n") == std::string::npos && WaitFor(client, POLLIN)) {
    const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    m_request.append(buffer, static_cast<std::size_t>(got));
  }
  ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
  ::close(client);
}

ChildSignals::ChildSignals() : m_target(::pthread_self()) {
  g_delivered = 0;
  struct sigaction action {};
  action.sa_handler = &CountSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // interrupted calls are not restarted
  ::sigaction(SIGCHLD, &action, &m_previous);
}

ChildSignals::~ChildSignals() {
  Stop();
  ::sigaction(SIGCHLD, &m_previous, nullptr);
}

void ChildSignals::Start() {
  m_sender = std::thread([this] {
    while (!m_stop.load()) {
      ::pthread_kill(m_target, SIGCHLD);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
}

void ChildSignals::Stop() {
  m_stop = true;
  if (m_sender.joinable()) m_sender.join();
}

int ChildSignals::Delivered() { return g_delivered.load(); }

}  // namespace httptest
