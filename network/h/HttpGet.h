// HttpGet: the streaming HTTP/1.0 GET of large downloads, on the caller's own
// thread.
//
// The reply body goes piece by piece to an HttpHandlerBase, which names the
// URL, may add request lines (a byte range, say), reads the reply header and
// decides when to stop: GetStop is called between all steps and throws to end
// the transfer; its exception passes through HttpGet unchanged after the
// clean-up. Every failure of the transfer itself is one of the Http_err_
// exceptions below; those of a failed lookup, the socket steps and a cut-off body
// are raised after a last GetStop, so that a stop requested meanwhile wins.
// Proxy use and Basic authentication are those of the
// request client: proxy credentials only ever go to the proxy, and a 407
// from a peer reached directly raises Http_err_AuthenticationFailed. The
// request text is its GET's. The exchange ends when the bytes announced by
// the content length have arrived (at once for a length of 0 and for the
// statuses 204 and 304) or the connection ends; a
// connection that ends before the announced body did raises
// Http_err_SHORT_RESPONSE. A silent server is bounded by the time-out
// (HttpGetSocketTimeout; none for 0), and a slow one by the progress floor
// of that time-out (ProgressFloor: the reply header within the time-out, then
// a least number of bytes in every window of it); either raises
// Http_err_SOCKET_RECEIVE. The connect and every wait for reply
// bytes run in slices of at most a fifth of a second with GetStop asked
// between them, so a stop ends the transfer promptly, time-out or not, and
// a signal ends neither. The socket is closed on every path; nothing is
// kept between calls.
#pragma once

#include <cstdint>

#include "AuthenticationHandler.h"
#include "Data.h"
#include "Exceptions.h"
#include "Instant.h"
#include "Stringy.h"

DECLARE_EXCEPTION(Http_err_BAD_URL, DebuggableException);
DECLARE_EXCEPTION(Http_err_MEMORY, DebuggableException);
DECLARE_SIGNAL(Http_err_PROTOCOL);
DECLARE_SIGNAL(Http_err_SOCKET_START);
DECLARE_SIGNAL(Http_err_BAD_SERVERNAME);
DECLARE_SIGNAL(Http_err_SOCKET_CREATE);
DECLARE_SIGNAL(Http_err_SOCKET_CONNECT);
DECLARE_SIGNAL(Http_err_SOCKET_SEND);
DECLARE_SIGNAL(Http_err_SOCKET_RECEIVE);
DECLARE_SIGNAL(Http_err_SHORT_RESPONSE);
DECLARE_SIGNAL(Http_err_AuthenticationFailed);
// Known to the exception-copying registry; no transfer raises them.
DECLARE_SIGNAL(Http_err_SOCKET_WSOCK);
DECLARE_SIGNAL(Http_err_PROXY_CONNECT);
DECLARE_SIGNAL(Http_err_SSL1);
DECLARE_SIGNAL(Http_err_SSL2);
DECLARE_SIGNAL(Http_err_SSL3);

class HttpHandlerBase {
public:
  virtual ~HttpHandlerBase() = default;
  virtual Stringy GetUrl() = 0;
  // May append lines, each ending in CR LF, before the blank line.
  virtual void ProcessRequestHeader(Stringy& request) = 0;
  // The reply header block: lower case, lines ended by their CR, NUL at the end.
  virtual void ProcessResponseHeader(const char* headers) = 0;
  virtual void SetHttpStatus(int status) = 0;
  // Only when the reply has a content length.
  virtual void SetContentLength(std::uint64_t length) = 0;
  virtual void SetHeadersReceived() = 0;
  virtual void ReceiveStart() = 0;
  virtual void Receive(const char* bytes, unsigned long count) = 0;
  // Only when ReceiveStart was called, and not after a failure.
  virtual void ReceiveEnd() = 0;
  virtual void ProgressSetMessage(const char* text) = 0;
  // Throws when the transfer must end.
  virtual void GetStop() = 0;

  // The whole line of name in a reply header block (the name found ignoring
  // case, never at the block's first byte, only right after a CR or LF; a
  // colon added when missing), folded continuation lines included; empty when
  // not found.
  static ConstData ExtractHeaderLine(ConstData headers, ConstData name);
  // The part of that line after the name and its colon, leading blanks kept.
  static ConstData ExtractHeaderValue(ConstData headers, ConstData name);
};

// Fetches the handler's URL: returns when the exchange completed, whatever
// the HTTP status (the handler was told it). A 401 or 407 reply is answered
// once per kind with the AuthenticationHandler's credentials and never shown
// to the handler.
void HttpGet(HttpHandlerBase& handler, AuthenticationHandler& authentication, const TimeInterval& timeout);

// The time-out in milliseconds that HttpGet applies to the connect, to the
// send and to the reply's progress floor: the interval in whole milliseconds
// when that is from 1 to 2^31 - 1, otherwise 0, which sets no limit.
std::uint32_t HttpGetSocketTimeout(const TimeInterval& timeout);

// Records a certificate-file path for this client; no transfer consults it.
void HttpOverrideHttps(const char* path);
