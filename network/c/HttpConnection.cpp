/*
 * Holds the socket and URL steps from which an HTTP exchange is built: splitting the URL,
 * resolving, connecting, waiting, sending and receiving, and composing the request head. Sockets
 * are plain descriptors that the caller owns and must close. SetTimeouts has to run before
 * Connect, which takes its own limit from the socket's send time-out. Waits are cut into slices so
 * that a stop test gets its turn between them. Failures come back as return values, though a stop
 * test may throw through a wait.
 */
#include "HttpConnection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "PlatformQueries.h"

namespace httpconnection {

std::uint16_t DefaultHttpPort() {
  // The services database is read once: a request would otherwise read the
  // whole file again.
  static const std::uint16_t port = [] {
    servent entry;
    servent* found = nullptr;
    char work[1024];
    // A result of 0 with found still null means that no such service is listed, so both are tested
    // before falling back to 80.
    if (::getservbyname_r("http", "tcp", &entry, work, sizeof work, &found) == 0 && found)
      return static_cast<std::uint16_t>(ntohs(static_cast<std::uint16_t>(found->s_port)));
    return static_cast<std::uint16_t>(80);
  }();
  return port;
}

namespace {

// The explicit length of 3 keeps the NUL in the search set; without it the string would end after
// the line feed.
bool HasLineBreakOrNul(const std::string& text) { return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos; }

}  // namespace

SplitResult Split(const char* url, std::size_t length, SplitURL& parts) {
  static const char scheme[] = "http://";
  if (length < 7 || std::memcmp(url, scheme, 7) != 0) return SplitResult::NotHttp;
  const char* start = url + 7;
  const char* end = url + length;
  const char* slash = static_cast<const char*>(std::memchr(start, '/', static_cast<std::size_t>(end - start)));
  const char* hostEnd = slash ? slash : end;
  parts.port = DefaultHttpPort();
  // The search stops at the first slash, so a colon in the path is not taken for a port.
  const char* colon = static_cast<const char*>(std::memchr(start, ':', static_cast<std::size_t>(hostEnd - start)));
  if (colon) {
    unsigned long port = 0;
    // The test on port ends the loop before the number can overflow: "99999999" stops at 99999,
    // which is out of range, so the default port stays. Port 0 and an empty port also keep the
    // default.
    for (const char* p = colon + 1; p < hostEnd && *p >= '0' && *p <= '9' && port <= 65535; ++p)
      port = port * 10 + static_cast<unsigned long>(*p - '0');
    if (port >= 1 && port <= 65535) parts.port = static_cast<std::uint16_t>(port);
  }
  parts.host.assign(start, colon ? colon : hostEnd);
  if (slash)
    parts.path.assign(slash, end);
  else
    parts.path = "/";
  if (parts.host.size() + parts.path.size() >= 3996) return SplitResult::BadURL;
  // Both strings are copied into the request head, where a line break would end the line early and
  // begin a new one.
  if (HasLineBreakOrNul(parts.host) || HasLineBreakOrNul(parts.path)) return SplitResult::BadURL;
  return SplitResult::Ok;
}

bool UsesProxy(const Stringy& proxyHost, const std::string& targetHost) {
  return proxyHost.GetLength() != 0 && targetHost != "127.0.0.1";
}

int CreateSocket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP); }

// Zero or less leaves the socket without time-outs. 1,500,000 microseconds becomes 1 second and
// 500,000 microseconds.
void SetTimeouts(int socket, TimeInterval timeout) {
  if (timeout.Microseconds() <= 0) return;
  timeval value;
  value.tv_sec = static_cast<time_t>(timeout.Microseconds() / 1000000);
  value.tv_usec = static_cast<suseconds_t>(timeout.Microseconds() % 1000000);
  ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value);
  ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value);
}

// A dotted address is taken as it stands, without a lookup. Otherwise the first IPv4 address found
// is copied out, because the lookup's structures are local to this call.
bool Resolve(const char* host, in_addr& address) {
  if (!host || !*host) return false;
  if (::inet_pton(AF_INET, host, &address) == 1) return true;
  hostent entry;
  char work[2048];
  hostent* found = GetHostByName(host, entry, work, sizeof work);
  if (!found || found->h_addrtype != AF_INET || !found->h_addr_list || !found->h_addr_list[0]) return false;
  std::memcpy(&address, found->h_addr_list[0], sizeof address);
  return true;
}

namespace {

using Clock = std::chrono::steady_clock;

// The send time-out the socket carries, in milliseconds; 0 when none.
std::uint32_t SendTimeoutMilliseconds(int socket) {
  timeval value{};
  socklen_t length = sizeof value;
  if (::getsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &value, &length) != 0) return 0;
  const std::int64_t microseconds = static_cast<std::int64_t>(value.tv_sec) * 1000000 + value.tv_usec;
  if (microseconds <= 0) return 0;
  // Rounded up so that a time-out of 1 microsecond gives 1 millisecond, not the 0 that stands for
  // no limit.
  return static_cast<std::uint32_t>(std::min<std::int64_t>((microseconds + 999) / 1000, 0xFFFFFFFFLL));
}

// Puts the socket in non-blocking mode for its lifetime, then back.
class NonBlocking {
public:
  explicit NonBlocking(int socket) : m_socket(socket), m_flags(::fcntl(socket, F_GETFL)) {
    m_ok = m_flags >= 0 && ::fcntl(socket, F_SETFL, m_flags | O_NONBLOCK) == 0;
  }
  ~NonBlocking() {
    // Flags are put back only if they were read and changed. Connect relies on this at each of its
    // returns, since later sends expect a blocking socket.
    if (m_ok) ::fcntl(m_socket, F_SETFL, m_flags);
  }
  NonBlocking(const NonBlocking&) = delete;
  NonBlocking& operator=(const NonBlocking&) = delete;
  bool Ok() const { return m_ok; }

private:
  int m_socket;
  int m_flags;
  bool m_ok = false;
};

}  // namespace

// A limit of 0 waits without end. Ready also covers errors and hang-ups, which poll reports
// unasked, so the caller must learn the real outcome from its next socket call. The stop test runs
// only after a slice in which nothing happened.
WaitResult WaitForSocket(int socket, short events, std::uint32_t limitMilliseconds, const StopTest& stopped) {
  // Fixed once, so that slices and signals cannot stretch the total wait.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limitMilliseconds);
  for (;;) {
    int slice = cWaitSliceMilliseconds;
    if (limitMilliseconds != 0) {
      // Rounded up: a wait of less than a millisecond still polls.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return WaitResult::TimedOut;
      slice = static_cast<int>(std::min<std::int64_t>(left, slice));
    }
    pollfd wait{socket, events, 0};
    const int ready = ::poll(&wait, 1, slice);
    if (ready > 0) return WaitResult::Ready;
    if (ready < 0 && errno != EINTR) return WaitResult::Failed;
    if (ready == 0 && stopped && stopped()) return WaitResult::Stopped;
  }
}

// The connect runs in non-blocking mode and is waited for here, so that a
// signal, which would end a blocking connect with EINTR while the kernel
// goes on connecting, only repeats the wait.
bool Connect(int socket, const in_addr& address, std::uint16_t port, const StopTest& stopped) {
  sockaddr_in target;
  std::memset(&target, 0, sizeof target);
  target.sin_family = AF_INET;
  target.sin_port = htons(port);
  target.sin_addr = address;
  const std::uint32_t limit = SendTimeoutMilliseconds(socket);
  NonBlocking mode(socket);
  if (!mode.Ok()) return false;
  if (::connect(socket, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) return true;
  if (errno != EINPROGRESS && errno != EINTR) return false;
  if (WaitForSocket(socket, POLLOUT, limit, stopped) != WaitResult::Ready) return false;
  int error = 0;
  socklen_t length = sizeof error;
  // The socket also turns writable when a connect fails; SO_ERROR tells the two cases apart.
  if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return false;
  // A socket shut down by StopSocket while connecting may report no error.
  sockaddr_in peer;
  socklen_t peerLength = sizeof peer;
  return ::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0;
}

// A partial send counts as failure, as the rest is not retried. MSG_NOSIGNAL turns a closed peer
// into an error return instead of a SIGPIPE that could end the process.
bool SendOnce(int socket, const char* bytes, std::size_t count) {
  ssize_t sent;
  do {
    sent = ::send(socket, bytes, count, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent >= 0 && static_cast<std::size_t>(sent) == count;
}

// Returns 0 when the peer has closed its side and a negative value on failure.
long Receive(int socket, char* buffer, std::size_t size) {
  ssize_t got;
  do {
    got = ::recv(socket, buffer, size, 0);
  } while (got < 0 && errno == EINTR);
  return static_cast<long>(got);
}

// Wakes a thread blocked on the socket but keeps the descriptor open, so its number cannot be
// reused while that thread still holds it. CloseSocket must still follow.
void StopSocket(int socket) {
  if (socket >= 0) ::shutdown(socket, SHUT_RDWR);
}

void CloseSocket(int socket) {
  if (socket >= 0) ::close(socket);
}

Stringy RequestHead(bool post, bool viaProxy, const SplitURL& target, std::uint64_t contentLength,
                    const std::string& authorization, const std::string& proxyAuthorization) {
  std::string head = post ? "POST " : "GET ";
  if (viaProxy) {
    head += "http://";
    head += target.host;
    if (target.port != 80) head += ":" + std::to_string(target.port);
  }
  head += target.path;
  head += " HTTP/1.0\r\n";
  head += viaProxy ? "Proxy-Connection: Keep-Alive\r\n" : "Connection: Keep-Alive\r\n";
  if (post) head += "Content-Length: " + std::to_string(contentLength) + "\r\n";
  head += "Host: " + target.host + "\r\n";
  head += "Accept: */*\r\n";
  if (!authorization.empty()) head += "Authorization: " + authorization + "\r\n";
  // Proxy credentials are for the proxy alone; a direct peer never sees them.
  if (viaProxy && !proxyAuthorization.empty()) head += "Proxy-Authorization: " + proxyAuthorization + "\r\n";
  return Stringy(head.data(), static_cast<unsigned long>(head.size()));
}

}  // namespace httpconnection
