// The socket and request-text steps shared by the two HTTP clients.
//
// Sockets are TCP over IPv4, close-on-exec from their creation. Time-outs are
// set as struct timeval (Linux refuses any other form); a time-out of zero
// means no limit. Sends never raise SIGPIPE. A transfer is stopped from
// another thread with StopSocket (shutdown, which wakes a blocked connect,
// send or receive); the descriptor is closed only once no thread uses it.
// No signal ends a connect or a wait early: the agent's SIGCHLD handler
// does not restart interrupted calls, so every call here goes on after one.
//
// Host and path texts that hold a CR, LF or NUL are refused before anything
// is sent, so that no URL can add lines to a request.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "Instant.h"
#include "Stringy.h"

namespace httpconnection {

// The socket layer needs no start-up or clean-up here.
inline int StartSockets() { return 1; }
inline void EndSockets() {}

// The port of the service "http" over "tcp", else 80.
std::uint16_t DefaultHttpPort();

// The parts of an "http://" URL, as both clients read them.
struct SplitURL {
  std::string host;
  std::uint16_t port = 80;
  std::string path;
};
enum class SplitResult { Ok, NotHttp, BadURL };
// Host: the text after "http://" up to the first "/", cut at a ":" whose
// decimal number (1 to 65535) replaces the default port. Path: from the first
// "/", or "/" when there is none. NotHttp when the text does not begin with
// "http://" (case-sensitive); BadURL when host and path together are 3996
// bytes or longer, or either holds a CR, LF or NUL.
SplitResult Split(const char* url, std::size_t length, SplitURL& parts);

// Whether a request for the target host goes to the proxy: a proxy is set
// and the target is not the loopback address 127.0.0.1 itself.
bool UsesProxy(const Stringy& proxyHost, const std::string& targetHost);

// -1 when no socket can be made.
int CreateSocket();
// Send and receive time-outs; zero or negative sets none.
void SetTimeouts(int socket, TimeInterval timeout);
// A dotted address directly, else through the resolver; false when the name
// is empty or does not resolve.
bool Resolve(const char* host, in_addr& address);

// Asked between the slices of a wait: true gives the wait up. It may throw
// instead; the exception then leaves the wait (and Connect) unchanged.
using StopTest = std::function<bool()>;
// The longest a wait goes without asking its stop test.
constexpr int cWaitSliceMilliseconds = 200;
enum class WaitResult { Ready, TimedOut, Stopped, Failed };
// Waits until the socket is ready for events (POLLIN or POLLOUT; an error or
// a hang-up counts as ready), at most limitMilliseconds (0: no limit), in
// slices of at most cWaitSliceMilliseconds with the stop test (when set)
// asked after each slice that ended without the socket being ready.
WaitResult WaitForSocket(int socket, short events, std::uint32_t limitMilliseconds, const StopTest& stopped);
// True once the connection is made. The connect is bounded by the socket's
// send time-out (none when it has none) and by the stop test (when set),
// asked between slices; StopSocket from another thread ends it too. The
// socket is left in blocking mode, as it came.
bool Connect(int socket, const in_addr& address, std::uint16_t port, const StopTest& stopped = StopTest());
// One send call; false unless every byte went.
bool SendOnce(int socket, const char* bytes, std::size_t count);
// One receive (repeated on EINTR): the byte count, 0 at the end, -1 on error.
long Receive(int socket, char* buffer, std::size_t size);
// Wakes every call blocked on the socket; the descriptor stays open.
void StopSocket(int socket);
void CloseSocket(int socket);

// Closes its socket when it goes, unless the socket was released to a new owner.
class SocketOwner {
public:
  explicit SocketOwner(int socket) : m_socket(socket) {}
  ~SocketOwner() { CloseSocket(m_socket); }
  SocketOwner(const SocketOwner&) = delete;
  SocketOwner& operator=(const SocketOwner&) = delete;
  int Get() const { return m_socket; }
  int Release() {
    const int socket = m_socket;
    m_socket = -1;
    return socket;
  }

private:
  int m_socket;
};

// The request line and the fixed header lines, each ending in CR LF, without
// the caller's lines and the blank line:
//   GET http://host[:port]path HTTP/1.0 + "Proxy-Connection: Keep-Alive" (through a proxy)
//   GET path HTTP/1.0 + "Connection: Keep-Alive"                        (directly)
// then for POST "Content-Length: " size, "Host: " host, "Accept: */*", the
// Authorization line when its text is set, and the Proxy-Authorization line
// when its text is set and the request goes through the proxy.
Stringy RequestHead(bool post, bool viaProxy, const SplitURL& target, std::uint64_t contentLength,
                    const std::string& authorization, const std::string& proxyAuthorization);

}  // namespace httpconnection
