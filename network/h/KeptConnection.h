// KeptConnection: the POSTs of one upload on one worker thread and, while
// the server keeps it open, one connection; the request client's exception
// to "every request uses a new connection" (GetPostHttp.h).
//
// A request reuses the connection when the last reply ended where its
// length said, asked for no close and brought nothing after it, and the
// connection, looked at just before the request, has neither ended nor
// holds bytes; otherwise it goes on a new connection.
// A reused connection that the server closed before any byte of the reply
// came is given up and the request sent once more on a new one. Small
// writes go out at once (TCP_NODELAY). Results, the stop test, time-outs
// and authentication are those of PostHttp; a stop or a failed exchange
// ends the connection, and a stop during a name lookup the worker too (a
// new one starts with the next request). Destroying the object tells the
// worker to end and closes the connection without waiting. One calling
// thread at a time.
#pragma once

#include <cstdint>

#include "AuthenticationHandler.h"

class KeptConnection {
public:
  KeptConnection();
  ~KeptConnection();
  KeptConnection(const KeptConnection&) = delete;
  KeptConnection& operator=(const KeptConnection&) = delete;

  int Post(const char* url, const char* dataFile, const char* replyFile, const char* headerName, char* value,
           unsigned long valueSize, int& status, AuthenticationHandler& authentication, bool (*stop)());
  // Connections opened so far.
  std::uint32_t Connections() const;

  // The worker's shared state (GetPostHttp.cpp).
  struct State;

private:
  State* m_state;
};
