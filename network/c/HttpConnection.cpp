#include "HttpConnection.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "PlatformQueries.h"

namespace httpconnection {

std::uint16_t DefaultHttpPort() {
  servent entry;
  servent* found = nullptr;
  char work[1024];
  if (::getservbyname_r("http", "tcp", &entry, work, sizeof work, &found) == 0 && found)
    return ntohs(static_cast<std::uint16_t>(found->s_port));
  return 80;
}

namespace {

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
  const char* colon = static_cast<const char*>(std::memchr(start, ':', static_cast<std::size_t>(hostEnd - start)));
  if (colon) {
    unsigned long port = 0;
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
  if (HasLineBreakOrNul(parts.host) || HasLineBreakOrNul(parts.path)) return SplitResult::BadURL;
  return SplitResult::Ok;
}

bool UsesProxy(const Stringy& proxyHost, const std::string& targetHost) {
  return proxyHost.GetLength() != 0 && targetHost != "127.0.0.1";
}

int CreateSocket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP); }

void SetTimeouts(int socket, TimeInterval timeout) {
  if (timeout.Microseconds() <= 0) return;
  timeval value;
  value.tv_sec = static_cast<time_t>(timeout.Microseconds() / 1000000);
  value.tv_usec = static_cast<suseconds_t>(timeout.Microseconds() % 1000000);
  ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value);
  ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value);
}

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

bool Connect(int socket, const in_addr& address, std::uint16_t port) {
  sockaddr_in target;
  std::memset(&target, 0, sizeof target);
  target.sin_family = AF_INET;
  target.sin_port = htons(port);
  target.sin_addr = address;
  // A connect interrupted by a signal goes on in the background; it is not
  // repeated, which would fail with EALREADY.
  return ::connect(socket, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0;
}

bool SendOnce(int socket, const char* bytes, std::size_t count) {
  ssize_t sent;
  do {
    sent = ::send(socket, bytes, count, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent >= 0 && static_cast<std::size_t>(sent) == count;
}

long Receive(int socket, char* buffer, std::size_t size) {
  ssize_t got;
  do {
    got = ::recv(socket, buffer, size, 0);
  } while (got < 0 && errno == EINTR);
  return static_cast<long>(got);
}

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
