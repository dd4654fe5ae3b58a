/*
 * Sends and receives ICMP packets over raw IPv4 sockets and looks up the IPv4 addresses of host
 * names. A descriptor from the open call is passed to the send, receive and option calls until it
 * is closed, by hand or by the AutoICMPSocket that holds it. Failed socket calls become
 * SocketError, while a failed name lookup gives an empty list. Addresses are in host byte order on
 * the caller's side and are swapped only at the system calls.
 */
#include "UnixPlatform.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

// Reads errno, so it must wrap the system call directly, with no other call in between.
int ThrowSocketError(int result) {
  if (result == -1) throw SocketError(errno);
  return result;
}

int UnixPlatform::OpenICMPSocket() {
  const int descriptor = ThrowSocketError(::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP));
  if (::fcntl(descriptor, F_SETFD, FD_CLOEXEC) == -1) {
    // Saved first, because close may overwrite errno.
    const int error = errno;
    ::close(descriptor);
    throw SocketError(error);
  }
  return descriptor;
}

void UnixPlatform::CloseICMPSocket(int socket) { ThrowSocketError(::close(socket)); }

void UnixPlatform::Send(int socket, IPAddress address, ConstData bytes) {
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = 0;
  target.sin_addr.s_addr = htonl(address);
  ThrowSocketError(static_cast<int>(
      ::sendto(socket, bytes.m_start, bytes.Length(), 0, reinterpret_cast<const sockaddr*>(&target), sizeof target)));
}

// Appends at m_next and advances it by the bytes received; an unchanged m_next tells the caller
// that nothing came.
void UnixPlatform::Receive(int socket, Buffer& buffer) {
  const ssize_t got = ::recvfrom(socket, buffer.m_next, buffer.UnusedLength(), 0, nullptr, nullptr);
  if (got < 0) {
    // Nothing within the time-out, or a signal: nothing received.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
    throw SocketError(errno);
  }
  buffer.m_next += got;
}

void UnixPlatform::SetOutgoingTimeToLive(int socket, unsigned char ttl) {
  const int value = ttl;
  ThrowSocketError(::setsockopt(socket, IPPROTO_IP, IP_TTL, &value, sizeof value));
}

void UnixPlatform::SetReceiveTimeout(int socket, TimeInterval timeout) {
  // Zero means "do not wait", never "wait for ever": the socket then does
  // not block at all. Any other time-out blocks up to that long.
  const int flags = ThrowSocketError(::fcntl(socket, F_GETFL));
  const int wanted = timeout.Microseconds() == 0 ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (wanted != flags) ThrowSocketError(::fcntl(socket, F_SETFL, wanted));
  // SO_RCVTIMEO takes an all-zero timeval as no time-out, so zero must not reach the setsockopt
  // below.
  if (timeout.Microseconds() == 0) return;
  const std::int64_t microseconds = timeout.Microseconds();
  // A negative time-out waits its magnitude (the kernel refuses negative
  // fields); no overflow at the smallest value.
  const std::uint64_t magnitude = microseconds < 0 ? static_cast<std::uint64_t>(-(microseconds + 1)) + 1
                                                    : static_cast<std::uint64_t>(microseconds);
  timeval value{};
  // Longer waits are capped so that the seconds fit; -1500000 has magnitude 1500000 and gives 1 s
  // and 500000 us.
  if (magnitude / 1000000 >= static_cast<std::uint64_t>(INT_MAX)) {
    value.tv_sec = INT_MAX;
    value.tv_usec = 999999;
  } else {
    value.tv_sec = static_cast<time_t>(magnitude / 1000000);
    value.tv_usec = static_cast<suseconds_t>(magnitude % 1000000);
  }
  ThrowSocketError(::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value));
}

std::uint16_t UnixPlatform::ICMPProcessIdentifier() {
  // Keeps the low 16 bits, so process id 70000 gives 4464. Computed once, so a forked child keeps
  // its parent's value if that was already set.
  static const std::uint16_t identifier = static_cast<std::uint16_t>(::getpid() & 0xFFFF);
  return identifier;
}

std::vector<IPAddress> UnixPlatform::NameToIP4Addresses(ConstData name) {
  std::vector<IPAddress> addresses;
  // c_str() below would end at an embedded NUL and look up a shorter name.
  if (std::memchr(name.m_start, 0, name.Length())) return addresses;
  std::string text(name.Chars(), name.Length());
  const std::size_t dot = text.find('.');
  // Only a name whose first dot is its last character loses it: "relay." becomes "relay", but
  // "relay.example." stays whole.
  if (!text.empty() && dot == text.size() - 1) text.erase(dot);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // One socket type, or every address comes once per type.
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(text.c_str(), nullptr, &hints, &found) != 0) return addresses;
  for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET || entry->ai_addrlen < sizeof(sockaddr_in)) continue;
    const sockaddr_in* address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
    addresses.push_back(ntohl(address->sin_addr.s_addr));
  }
  ::freeaddrinfo(found);
  return addresses;
}

AutoICMPSocket::~AutoICMPSocket() {
  if (m_descriptor == -1) return;
  // An exception leaving a destructor would end the program, so a failed close is dropped.
  try {
    UnixPlatform::CloseICMPSocket(m_descriptor);
  } catch (...) {
  }
}
