// The request client: GET a plain "http://" URL into a file, or POST a file
// and keep the reply body in a file, directly or through a proxy, with Basic
// authentication against proxy and server (one answer per challenge kind).
// Proxy credentials go only to the proxy: a request that bypasses it sends
// none, and a 407 from a peer that is not the proxy is not answered
// (cHttpStopped, as for any challenge that cannot be answered).
//
// Each request runs its socket work on a short-lived worker thread while the
// calling thread polls the stop test every 10 ms and otherwise wakes only for
// the worker's end; a stop wakes the worker's blocking call at once (the
// socket is shut down, and closed only after the worker is done with it: by
// the worker itself once its outcome is out), and the call returns
// cHttpStopped. A stop while
// the host name is being looked up returns at once and leaves the worker to
// end by itself; it sends nothing. Every request uses a new connection. A
// reply ends at the end of the connection, or as soon as the bytes its
// content length announces have arrived (at once for a length of 0 and for
// the statuses 204 and 304), so a server that keeps the connection open is
// not waited for. The reply header is bounded (ReplyHeaderScan). No peer
// holds a reply for long, however it trickles its bytes: its header must be
// complete within the time-out of the request going out, and a body that
// moves too little in a window of the time-out (ProgressFloor) fails with
// cHttpReceive, as a silent peer does.
//
// Results are the codes below, never exceptions. 0 means the exchange
// completed, whatever the HTTP status (also 404); the status out-parameter is
// written only when a worker ran to its end. An exception that leaves a
// callback, the header handler or the worker's own work (out of memory
// included) ends the request with cHttpWorkerException; cHttpMemory is
// only for the calling thread running out of memory. A body cut off before its
// content length arrived fails with cHttpReceive, and so does one past the
// handler's bound (m_bodyLimit: a content length past it is refused before
// the body is read, other bodies end where they pass it, kept or dropped);
// the reply file is then removed. A reply file that cannot be created or
// written fails with cHttpReplyFile, for GET and POST alike (the handler's
// m_replyFileFull set when the disk had no room for it). The
// callbacks and the header handler run on the worker thread, never at the
// same time as the caller uses them; the AuthenticationHandler only on the
// calling thread.
//
// A POST sends its data file's length as Content-Length and then exactly
// that many bytes, however the file changes meanwhile; a file that shrinks
// fails with cHttpSend. Only a regular file is sent: anything else (a FIFO,
// a device) fails at once with cHttpNoPostWorker, as a missing file does.
//
// KeptConnection is the exception to "every request uses a new connection":
// the POSTs of one upload go through one worker thread and, while the
// server keeps it open, one connection.
//
// Where the design's names live here: GetPostInfoWorker (one request) and
// GetPostSharedState (caller and worker) in GetPostHttp.cpp; GetHttpInternal
// and PostHttpInternal are one function, RunWithAuthentication; Get and Post
// are one, RunRequest; the worker functions are ExchangeOnWorker with its
// send half SendRequest (and SendData for a POST body) and its receive half
// ReceiveReply; CheckHeaders is ReplyHeaderScan, shared with the streaming
// GET; the URL splitting of GetHttpWithProgress and PostHttpWithProgress is
// httpconnection::Split (called by Perform), and the request line and fixed
// header lines come from httpconnection::RequestHead.
#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "AuthenticationHandler.h"
#include "HeaderHandler.h"

constexpr int cHttpOk = 0;
constexpr int cHttpStartSockets = -1;
constexpr int cHttpNotHttp = -2;
constexpr int cHttpMemory = -3;
constexpr int cHttpReplyFile = -5;
constexpr int cHttpResolve = -6;
constexpr int cHttpSocketCreate = -7;
constexpr int cHttpConnect = -8;
constexpr int cHttpSend = -9;
constexpr int cHttpReceive = -10;
constexpr int cHttpBadURL = -20;
constexpr int cHttpNoWorker = -22;
constexpr int cHttpWorkerException = -23;
constexpr int cHttpNoPostWorker = -25;
constexpr int cHttpStopped = -100;

// The name lookup of the workers (httpconnection::Resolve: a dotted address
// directly, else the resolver). A seam for tests, which hold or fail a lookup
// with a function of their own; null (the start) puts the system's lookup
// back. The agent never sets it.
using GetPostResolver = bool (*)(const char* host, in_addr& address);
void SetGetPostResolver(GetPostResolver resolver);

// The stop test of one request, asked on the calling thread only.
class GetStopFunctor {
public:
  virtual bool IsStopped() { return false; }
  // True when the request must stop.
  virtual bool CheckStop() { return IsStopped(); }
  virtual bool HasStopTest() { return false; }
  virtual ~GetStopFunctor() = default;
};

// The stop test of a plain function (null: never stops).
class GetStopAdapter : public GetStopFunctor {
public:
  explicit GetStopAdapter(bool (*stop)()) : m_stop(stop) {}
  bool CheckStop() override { return m_stop ? m_stop() : false; }
  bool HasStopTest() override { return m_stop != nullptr; }

private:
  bool (*m_stop)();
};

// Callbacks answer false to stop the request.
typedef bool (*HttpProgressCallback)(unsigned long bytes);
typedef bool (*HttpStatusTextCallback)(const char* text);

// Time-out of the forms without one, in seconds.
constexpr unsigned long cHttpDefaultTimeoutSeconds = 60;

// The forms with a header name capture that reply line's value (the status
// line for an empty name) into value (at most valueSize - 1 bytes and a NUL;
// empty when nothing was captured). requestHeaders, when not empty, replaces
// the User-Agent line and carries its own CR LF line ends. An empty reply
// file drops the body.
int GetHttp(const char* url, const char* replyFile, const char* headerName, char* value, unsigned long valueSize,
            int& status, bool (*stop)(), AuthenticationHandler& authentication);
int GetHttp(const char* url, const char* replyFile, const char* headerName, char* value, unsigned long valueSize,
            int& status, unsigned long timeoutSeconds, GetStopFunctor& stop, AuthenticationHandler& authentication);
int GetHttpWithHeaders(const char* url, const char* replyFile, const char* headerName, char* value,
                       unsigned long valueSize, int& status, const char* requestHeaders, bool (*stop)(),
                       AuthenticationHandler& authentication);
int GetHttpWithHeaders(const char* url, const char* replyFile, const char* headerName, char* value,
                       unsigned long valueSize, int& status, const char* requestHeaders,
                       unsigned long timeoutSeconds, GetStopFunctor& stop, AuthenticationHandler& authentication);
int PostHttp(const char* url, const char* dataFile, const char* replyFile, const char* headerName, char* value,
             unsigned long valueSize, int& status, AuthenticationHandler& authentication, bool (*stop)());
int PostHttp(const char* url, const char* dataFile, const char* replyFile, const char* headerName, char* value,
             unsigned long valueSize, int& status, unsigned long timeoutSeconds, GetStopFunctor& stop,
             AuthenticationHandler& authentication);
int PostHttpWithHeaders(const char* url, const char* dataFile, const char* replyFile, const char* headerName,
                        char* value, unsigned long valueSize, int& status, const char* requestHeaders,
                        bool (*stop)(), AuthenticationHandler& authentication);
int PostHttpWithHeaders(const char* url, const char* dataFile, const char* replyFile, const char* headerName,
                        char* value, unsigned long valueSize, int& status, const char* requestHeaders,
                        unsigned long timeoutSeconds, GetStopFunctor& stop, AuthenticationHandler& authentication);

int GetHttpWithProgress(const char* url, AuthenticationHandler& authentication, const char* replyFile,
                        HeaderHandler& handler, int& status, HttpProgressCallback progress,
                        HttpStatusTextCallback statusText, bool (*stop)());
int GetHttpWithProgress(const char* url, AuthenticationHandler& authentication, const char* replyFile,
                        HeaderHandler& handler, int& status, unsigned long timeoutSeconds,
                        HttpProgressCallback progress, HttpStatusTextCallback statusText, GetStopFunctor& stop);
int PostHttpWithProgress(const char* url, AuthenticationHandler& authentication, const char* dataFile,
                         const char* replyFile, HeaderHandler& handler, int& status, HttpProgressCallback progress,
                         HttpStatusTextCallback statusText, bool (*stop)());
int PostHttpWithProgress(const char* url, AuthenticationHandler& authentication, const char* dataFile,
                         const char* replyFile, HeaderHandler& handler, int& status, unsigned long timeoutSeconds,
                         HttpProgressCallback progress, HttpStatusTextCallback statusText, GetStopFunctor& stop);
