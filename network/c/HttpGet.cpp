/*
 * Fetches a URL over plain HTTP and passes the reply to a handler as it arrives. HttpGet checks
 * and splits the URL, then repeats Exchange, with a new connection each time, for as long as the
 * server or proxy answers 401 or 407 and the authentication handler supplies credentials. Exchange
 * sends one request, scans the reply header and delivers the body in small pieces, calling the
 * handler's GetStop along the way so that a stop can end the transfer by an exception. The header
 * extraction functions work separately on a block of header text.
 */
#include "HttpGet.h"

#include <poll.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "CaughtException.h"
#include "DownloadFailures.h"
#include "HttpConnection.h"
#include "ProgressFloor.h"
#include "ReplyHeaderScan.h"

using namespace httpconnection;

namespace {

RegisterExceptionCopier<Http_err_MEMORY> registerHttpErrMemory;
RegisterExceptionCopier<Http_err_BAD_URL> registerHttpErrBadUrl;
RegisterExceptionCopier<Http_err_SOCKET_WSOCK> registerHttpErrSocketWsock;
RegisterExceptionCopier<Http_err_PROXY_CONNECT> registerHttpErrProxyConnect;
RegisterExceptionCopier<Http_err_SSL1> registerHttpErrSsl1;
RegisterExceptionCopier<Http_err_SSL2> registerHttpErrSsl2;
RegisterExceptionCopier<Http_err_SSL3> registerHttpErrSsl3;
RegisterExceptionCopier<Http_err_SHORT_RESPONSE> registerHttpErrShortResponse;
RegisterExceptionCopier<Http_err_SOCKET_RECEIVE> registerHttpErrSocketReceive;
RegisterExceptionCopier<Http_err_SOCKET_SEND> registerHttpErrSocketSend;
RegisterExceptionCopier<Http_err_SOCKET_CONNECT> registerHttpErrSocketConnect;
RegisterExceptionCopier<Http_err_SOCKET_CREATE> registerHttpErrSocketCreate;
RegisterExceptionCopier<Http_err_SOCKET_START> registerHttpErrSocketStart;
RegisterExceptionCopier<Http_err_BAD_SERVERNAME> registerHttpErrBadServername;
RegisterExceptionCopier<Http_err_PROTOCOL> registerHttpErrProtocol;
RegisterExceptionCopier<Http_err_AuthenticationFailed> registerHttpErrAuthenticationFailed;
// The download transfers' classes, here so that every program that fetches
// with HttpGet has them.
RegisterExceptionCopier<DownloadInactivityTimeout> registerDownloadInactivityTimeout;
RegisterExceptionCopier<HttpRetryError> registerHttpRetryError;
RegisterExceptionCopier<HttpFailureError> registerHttpFailureError;
RegisterExceptionCopier<HttpHandlerKilled> registerHttpHandlerKilled;
RegisterExceptionCopier<HttpHandlerCANCEL> registerHttpHandlerCancel;
RegisterExceptionCopier<HttpHandlerPAUSE> registerHttpHandlerPause;
RegisterExceptionCopier<HttpRestartableHashMismatch> registerHttpRestartableHashMismatch;
RegisterExceptionCopier<HttpRestartableBadContent> registerHttpRestartableBadContent;
RegisterExceptionCopier<HttpRestartableBadHttpStatus> registerHttpRestartableBadHttpStatus;
RegisterExceptionCopier<HttpRestartableSizeMismatch> registerHttpRestartableSizeMismatch;
RegisterExceptionCopier<HttpRestartableBadRangeSpecifier> registerHttpRestartableBadRangeSpecifier;

// The socket is read in blocks this large (one receive takes what has
// arrived, up to it); the handler is given pieces of at most cPieceBytes.
constexpr std::size_t cReceiveBlockBytes = 256 * 1024;
constexpr std::size_t cPieceBytes = 4096;

// Guards g_httpsPath, so that HttpOverrideHttps may be called from several threads.
std::mutex g_httpsMutex;
std::string g_httpsPath;

// Carries what HttpGet needs to choose between finishing and asking for credentials; the body goes
// straight to the handler instead.
struct ExchangeResult {
  int status = 0;
  std::string serverChallenge;
  std::string proxyChallenge;
};

// A stopped transfer often shows up as a socket error. GetStop comes first so that its exception
// wins over the network failure, which is thrown only when no stop is pending.
template <class Failure>
[[noreturn]] void Fail(HttpHandlerBase& handler) {
  handler.GetStop();
  throw Failure();
}

// Runs a single request and reply. Proxy or direct, the target stays the same; only the address
// connected to and the form of the request line differ.
ExchangeResult Exchange(HttpHandlerBase& handler, AuthenticationHandler& authentication, const SplitURL& target,
                        std::uint32_t timeoutMilliseconds, const std::string& authorization,
                        const std::string& proxyAuthorization) {
  handler.ProgressSetMessage("Looking up server");
  SocketOwner socket(CreateSocket());
  if (socket.Get() < 0) Fail<Http_err_SOCKET_CREATE>(handler);
  // Must come before Connect, which reads the send time-out back as its limit. A value of 0 sets
  // none.
  SetTimeouts(socket.Get(), TimeInterval(static_cast<std::int64_t>(timeoutMilliseconds) * 1000));
  // GetStop throws to end the transfer; between the slices of a wait it is
  // the only way out.
  const StopTest stopped = [&handler] {
    handler.GetStop();
    return false;
  };

  const bool viaProxy = UsesProxy(authentication.m_proxyHost, target.host);
  const std::string connectHost = viaProxy ? std::string(authentication.m_proxyHost.Text()) : target.host;
  const std::uint16_t connectPort = viaProxy ? authentication.m_proxyPort : target.port;
  if (connectHost.empty()) throw Http_err_BAD_SERVERNAME();
  in_addr address;
  if (!Resolve(connectHost.c_str(), address)) Fail<Http_err_BAD_SERVERNAME>(handler);

  handler.ProgressSetMessage("Connecting to server");
  handler.GetStop();
  if (!Connect(socket.Get(), address, connectPort, stopped)) Fail<Http_err_SOCKET_CONNECT>(handler);
  // The same bound as in Split: host and path may total 3995 bytes, since 3995 + 100 is still
  // below 4096.
  if (target.path.size() + target.host.size() + 100 >= 4096) throw Http_err_BAD_URL();

  Stringy request = RequestHead(false, viaProxy, target, 0, authorization, proxyAuthorization);
  handler.ProcessRequestHeader(request);
  // The blank line is added only after ProcessRequestHeader has had the head; anything put behind
  // it would count as body.
  request += "\r\n";
  handler.ProgressSetMessage("Sending request");
  handler.GetStop();
  if (!SendOnce(socket.Get(), request.Text(), request.GetLength())) Fail<Http_err_SOCKET_SEND>(handler);

  ExchangeResult result;
  ReplyHeaderScan scan;
  bool headerDone = false;
  bool challenged = false;
  bool lengthKnown = false;
  bool started = false;
  std::uint64_t remaining = 0;
  // The nothrow form lets an allocation failure be reported as Http_err_MEMORY rather than
  // std::bad_alloc.
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[cReceiveBlockBytes]);
  if (!buffer) throw Http_err_MEMORY();
  ProgressFloor floor(TimeInterval(static_cast<std::int64_t>(timeoutMilliseconds) * 1000));
  floor.AwaitHeader();
  for (;;) {
    // Tested on every turn, so a peer that keeps sending is held to the floor just like a silent
    // one.
    if (!floor.Holds()) Fail<Http_err_SOCKET_RECEIVE>(handler);
    const WaitResult wait = WaitForSocket(socket.Get(), POLLIN, floor.MillisecondsLeft(), stopped);
    // Not a failure in itself: the loop goes back to floor.Holds(), which decides whether the
    // transfer ends.
    if (wait == WaitResult::TimedOut) continue;
    if (wait != WaitResult::Ready) Fail<Http_err_SOCKET_RECEIVE>(handler);
    const long got = Receive(socket.Get(), buffer.get(), cReceiveBlockBytes);
    if (got < 0) Fail<Http_err_SOCKET_RECEIVE>(handler);
    if (got == 0) {
      // Without a Content-Length, the close is the normal end of the body. With one, a close
      // before all bytes have come is an error.
      if (headerDone && lengthKnown && remaining > 0) Fail<Http_err_SHORT_RESPONSE>(handler);
      break;
    }
    const char* bytes = buffer.get();
    std::size_t count = static_cast<std::size_t>(got);
    if (!headerDone) {
      std::size_t consumed = 0;
      const ReplyHeaderScan::Step step = scan.Feed(bytes, count, consumed);
      if (step == ReplyHeaderScan::Step::TooLarge) Fail<Http_err_SOCKET_RECEIVE>(handler);
      // The whole block belonged to the header, so there is nothing to deliver yet.
      if (step == ReplyHeaderScan::Step::More) continue;
      headerDone = true;
      floor.StartBody();
      result.status = scan.Status();
      result.serverChallenge = scan.ServerChallenge();
      result.proxyChallenge = scan.ProxyChallenge();
      // A challenge is hidden from the handler, status, header and body alike, because HttpGet may
      // repeat the request. The handler thus sees only the reply that ends the loop.
      challenged = result.status == 401 || result.status == 407;
      lengthKnown = scan.HasContentLength();
      remaining = scan.ContentLength();
      if (!challenged) {
        handler.SetHttpStatus(result.status);
        if (lengthKnown)
          handler.SetContentLength(remaining);
        handler.ProcessResponseHeader(scan.Block());
        handler.SetHeadersReceived();
      }
      handler.GetStop();
      if (scan.NothingFollows()) break;
      // The block that completes the header may already hold the start of the body; consumed is
      // where it begins.
      bytes += consumed;
      count -= consumed;
    } else {
      // Bytes the scan still claims for the header are dropped before any counting, so they
      // neither reach the handler nor reduce remaining.
      const std::size_t skip = scan.SkipPendingLineFeed(bytes, count);
      bytes += skip;
      count -= skip;
    }
    if (count == 0) continue;
    floor.Moved(count);
    // Bytes beyond the announced length are dropped: with 100 remaining and 4096 received, the
    // handler gets 100. It also keeps the subtraction below from wrapping.
    if (lengthKnown && count > remaining) count = static_cast<std::size_t>(remaining);
    if (!challenged) {
      // Put off until there is a body byte, so a reply with an empty body causes neither
      // ReceiveStart nor ReceiveEnd.
      if (!started) {
        started = true;
        handler.ReceiveStart();
      }
      // The handler gets the block in pieces of at most cPieceBytes, with a
      // stop test after each.
      for (std::size_t done = 0; done < count;) {
        // A block of 10000 bytes goes out as 4096, 4096 and 1808.
        const std::size_t piece = count - done < cPieceBytes ? count - done : cPieceBytes;
        handler.Receive(bytes + done, piece);
        handler.GetStop();
        done += piece;
      }
    }
    if (lengthKnown) {
      remaining -= count;
      // The request asks for Keep-Alive, so the server may leave the connection open; waiting for
      // it to close could last until the time-out.
      if (remaining == 0) break;
    }
  }
  if (started) {
    handler.ReceiveEnd();
    handler.GetStop();
  }
  return result;
}

bool IsWhite(u8 c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Changes ASCII letters only, whatever the locale, as header names need.
u8 Lower(u8 c) { return c >= 'A' && c <= 'Z' ? static_cast<u8>(c - 'A' + 'a') : c; }

// Both pointers must have n readable bytes; ExtractHeaderLine's loop condition sees to that.
bool EqualIgnoringCase(const u8* a, const u8* b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// The name without surrounding white space and with its colon.
std::string NormalisedName(ConstData name) {
  const u8* start = name.m_start;
  const u8* end = name.m_end;
  while (start < end && IsWhite(*start)) ++start;
  while (end > start && IsWhite(end[-1])) --end;
  std::string normalised(reinterpret_cast<const char*>(start), static_cast<std::size_t>(end - start));
  // The colon makes the match cover the whole name: "Content" becomes "Content:", which does not
  // match "Content-Length:". A name given with its colon is left alone.
  if (normalised.empty() || normalised.back() != ':') normalised += ':';
  return normalised;
}

}  // namespace

// Finds the first line with this name and returns it, name included, without its final line break.
// The result points into headers and is valid only as long as they are. No match gives an empty
// ConstData.
ConstData HttpHandlerBase::ExtractHeaderLine(ConstData headers, ConstData name) {
  const std::string wanted = NormalisedName(name);
  const u8* key = reinterpret_cast<const u8*>(wanted.data());
  const std::size_t length = headers.Length();
  const std::size_t n = wanted.size();
  const u8* block = headers.m_start;
  // Starts at 1 because a name must follow a line break. The first line of the block, normally the
  // status line, can therefore never match.
  for (std::size_t at = 1; at + n <= length; ++at) {
    if (block[at - 1] != '\n' && block[at - 1] != '\r') continue;
    if (!EqualIgnoringCase(block + at, key, n)) continue;
    std::size_t end = at + n;
    // A line that begins with a space or tab continues the one before it, so "X: a\r\n b\r\n"
    // yields "X: a\r\n b", inner break included.
    for (;;) {
      while (end < length && block[end] != '\n' && block[end] != '\r') ++end;
      if (end >= length) break;
      std::size_t next = end + 1;
      // CR LF counts as one break; otherwise the LF would be taken for the start of the next line
      // and hide a continuation.
      if (block[end] == '\r' && next < length && block[next] == '\n') ++next;
      if (next < length && (block[next] == ' ' || block[next] == '\t')) {
        end = next;
        continue;
      }
      break;
    }
    return ConstData(block + at, block + end);
  }
  return ConstData();
}

// Returns what follows the colon, untrimmed: "Location: /x" gives " /x" with its leading space. A
// header without a value looks the same as a missing one.
ConstData HttpHandlerBase::ExtractHeaderValue(ConstData headers, ConstData name) {
  const ConstData line = ExtractHeaderLine(headers, name);
  const std::size_t n = NormalisedName(name).size();
  if (line.Length() <= n) return ConstData();
  return line.From(n);
}

void HttpGet(HttpHandlerBase& handler, AuthenticationHandler& authentication, const TimeInterval& timeout) {
  const Stringy url = handler.GetUrl();
  const std::uint32_t socketTimeout = HttpGetSocketTimeout(timeout);
  if (url.GetLength() == 0) throw Http_err_BAD_URL();
  // Sorts out other schemes before Split, so they raise Http_err_PROTOCOL and not
  // Http_err_BAD_URL.
  if (std::strncmp(url.Text(), "http://", 7) != 0) throw Http_err_PROTOCOL();
  if (!StartSockets()) throw Http_err_SOCKET_START();

  SplitURL target;
  std::string authorization;
  std::string proxyAuthorization;
  try {
    if (Split(url.Text(), url.GetLength(), target) != SplitResult::Ok) throw Http_err_BAD_URL();
    // Credentials kept from an earlier fetch go out with the first request, which can spare a
    // round of 407.
    proxyAuthorization = authentication.m_proxyAuthorization.Text();
  } catch (const std::bad_alloc&) {
    throw Http_err_MEMORY();
  }
  // The most that value below can hold along with its terminating NUL.
  if (proxyAuthorization.size() > 1023) proxyAuthorization.resize(1023);

  bool serverAnswered = false;
  bool proxyAnswered = false;
  int status;
  // Credentials gathered so far stay in use: replies of 407, 401 and 200 take three exchanges, the
  // last one carrying both kinds. The loop also ends when GetAuthorization refuses or something
  // throws.
  for (;;) {
    const ExchangeResult result =
        Exchange(handler, authentication, target, socketTimeout, authorization, proxyAuthorization);
    status = result.status;
    if (status != 401 && status != 407) break;
    const bool proxy = status == 407;
    // Only the proxy may ask for the proxy's credentials.
    if (proxy && !UsesProxy(authentication.m_proxyHost, target.host)) throw Http_err_AuthenticationFailed();
    char value[1024];
    char realm[1024];
    // The negated flag is true only for the first challenge from that party, so a second one tells
    // the authentication handler that its last answer was not accepted.
    if (!authentication.GetAuthorization(proxy ? result.proxyChallenge.c_str() : result.serverChallenge.c_str(),
                                         target.host.c_str(), target.path.c_str(), value, sizeof value, realm,
                                         sizeof realm, !(proxy ? proxyAnswered : serverAnswered), status))
      throw Http_err_AuthenticationFailed();
    if (proxy) {
      proxyAnswered = true;
      proxyAuthorization = value;
    } else {
      serverAnswered = true;
      authorization = value;
    }
  }
  // Proxy credentials are kept for the next fetch only after a 2xx status; any other final status,
  // 404 included, clears them.
  if (status >= 200 && status <= 299 && !proxyAuthorization.empty())
    authentication.m_proxyAuthorization = proxyAuthorization.c_str();
  else
    authentication.m_proxyAuthorization = Stringy();
  EndSockets();
}

// The result 0 means no time-out. It is given for zero and negative intervals, for less than a
// millisecond (500 microseconds divides to 0) and for 0x80000000 milliseconds or more.
std::uint32_t HttpGetSocketTimeout(const TimeInterval& timeout) {
  const std::int64_t milliseconds = timeout.Microseconds() / 1000;
  return milliseconds > 0 && milliseconds < 0x80000000LL ? static_cast<std::uint32_t>(milliseconds) : 0;
}

void HttpOverrideHttps(const char* path) {
  std::lock_guard<std::mutex> hold(g_httpsMutex);
  // A null path is stored as an empty string, since std::string must not be assigned from null.
  g_httpsPath = path ? path : "";
}
