#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CaughtException.h"
#include "HttpGet.h"
#include "HttpTestPeers.h"
#include "SlowConnect.h"
#include "TestSupport.h"

using httptest::Plan;
using httptest::PlanEntry;
using httptest::ScriptedServer;

namespace {

using Clock = std::chrono::steady_clock;

struct Stopped {};

// Records every call; throws Stopped from GetStop once told to.
class RecordingHandler : public HttpHandlerBase {
public:
  explicit RecordingHandler(std::string url, std::string extra = "") : m_url(std::move(url)), m_extra(std::move(extra)) {}

  Stringy GetUrl() override {
    m_calls.push_back("GetUrl");
    return Stringy(m_url.c_str());
  }
  void ProcessRequestHeader(Stringy& request) override {
    m_calls.push_back("ProcessRequestHeader");
    request += m_extra.c_str();
  }
  void ProcessResponseHeader(const char* headers) override {
    m_calls.push_back("ProcessResponseHeader");
    m_headers = headers;
  }
  void SetHttpStatus(int status) override { m_calls.push_back("SetHttpStatus " + std::to_string(status)); }
  void SetContentLength(std::uint64_t length) override {
    m_calls.push_back("SetContentLength " + std::to_string(length));
  }
  void SetHeadersReceived() override { m_calls.push_back("SetHeadersReceived"); }
  void ReceiveStart() override { m_calls.push_back("ReceiveStart"); }
  void Receive(const char* bytes, unsigned long count) override {
    if (m_calls.back() != "Receive") m_calls.push_back("Receive");
    m_body.append(bytes, count);
  }
  void ReceiveEnd() override { m_calls.push_back("ReceiveEnd"); }
  void ProgressSetMessage(const char* text) override {
    m_calls.push_back(std::string("message ") + text);
    if (text == m_stopAfter) m_stopsToPass = m_passing;
    if (std::string(text) == "Looking up server" && ++m_exchanges > m_exchangeLimit) throw Stopped();
  }
  void GetStop() override {
    ++m_stops;
    if (m_stop.load()) throw Stopped();
    if (m_stopsToPass >= 0 && m_stopsToPass-- == 0) throw Stopped();
  }

  // After the message text, GetStop passes `passing` times, then throws.
  void StopAfter(const std::string& text, int passing) {
    m_stopAfter = text;
    m_passing = passing;
  }

  std::string m_url;
  std::string m_extra;
  std::vector<std::string> m_calls;
  std::string m_headers;
  std::string m_body;
  int m_stops = 0;
  std::atomic<bool> m_stop{false};
  std::string m_stopAfter;
  int m_passing = 0;
  int m_stopsToPass = -1;
  // More exchanges than this end in Stopped: a client that loops fails.
  int m_exchanges = 0;
  int m_exchangeLimit = 5;
};

const TimeInterval kTenSeconds(10 * 1000000LL);

TEST(HttpGet, CallsTheHandlerInOrderAndEndsAtTheLength) {
  testsupport::TempDir dir;
  ScriptedServer server(dir.Path(), Plan({PlanEntry("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nX-A: B\r\n\r\n", "keep", 100)}));
  ASSERT_TRUE(server.Ok());
  RecordingHandler handler(server.URL(""), "Range: bytes=0-99\r\n");
  AuthenticationHandler authentication;
  const auto start = Clock::now();
  HttpGet(handler, authentication, kTenSeconds);
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 5.0);
  const std::vector<std::string> calls = {"GetUrl",
                                          "message Looking up server",
                                          "message Connecting to server",
                                          "ProcessRequestHeader",
                                          "message Sending request",
                                          "SetHttpStatus 200",
                                          "SetContentLength 100",
                                          "ProcessResponseHeader",
                                          "SetHeadersReceived",
                                          "ReceiveStart",
                                          "Receive",
                                          "ReceiveEnd"};
  EXPECT_EQ(handler.m_calls, calls);
  EXPECT_GE(handler.m_stops, 5);
  EXPECT_EQ(handler.m_headers, "http/1.1 200 ok\rcontent-length: 100\rx-a: b\r");
  EXPECT_EQ(handler.m_body.size(), 100u);
  EXPECT_EQ(server.Request(0), "GET / HTTP/1.0\r\nConnection: Keep-Alive\r\nHost: 127.0.0.1\r\nAccept: */*\r\n"
                               "Range: bytes=0-99\r\n\r\n");
}

TEST(HttpGet, ShortBodyRaisesShortResponse) {
  testsupport::TempDir dir;
  ScriptedServer server(dir.Path(), Plan({PlanEntry("HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n", "close", 60)}));
  ASSERT_TRUE(server.Ok());
  RecordingHandler handler(server.URL("/f"));
  AuthenticationHandler authentication;
  EXPECT_THROW(HttpGet(handler, authentication, kTenSeconds), Http_err_SHORT_RESPONSE);
  EXPECT_EQ(handler.m_body.size(), 60u);
  EXPECT_EQ(handler.m_calls.back(), "Receive");
}

TEST(HttpGet, BodyWithoutLengthRunsToTheEnd) {
  testsupport::TempDir dir;
  ScriptedServer server(dir.Path(), Plan({PlanEntry("HTTP/1.0 200 OK\r\n\r\n", "close", 20000)}));
  ASSERT_TRUE(server.Ok());
  RecordingHandler handler(server.URL("/f"));
  AuthenticationHandler authentication;
  HttpGet(handler, authentication, TimeInterval(0));
  EXPECT_EQ(handler.m_body.size(), 20000u);
  for (const std::string& call : handler.m_calls) EXPECT_EQ(call.find("SetContentLength"), std::string::npos);
  EXPECT_EQ(handler.m_calls.back(), "ReceiveEnd");
}

TEST(HttpGet, ZeroLengthOnKeepAliveEndsAtOnce) {
  testsupport::TempDir dir;
  ScriptedServer server(dir.Path(), Plan({PlanEntry("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", "keep")}));
  ASSERT_TRUE(server.Ok());
  RecordingHandler handler(server.URL("/f"));
  AuthenticationHandler authentication;
  const auto start = Clock::now();
  HttpGet(handler, authentication, kTenSeconds);
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 5.0);
  EXPECT_EQ(handler.m_calls.back(), "SetHeadersReceived");
}

TEST(HttpGet, UnanswerableChallengeFails) {
  testsupport::TempDir dir;
  ScriptedServer server(dir.Path(), Plan({PlanEntry("HTTP/1.0 401 No\r\nWWW-Authenticate: Basic realm=x\r\n\r\nno")}));
  ASSERT_TRUE(server.Ok());
  RecordingHandler handler(server.URL("/f"));
  AuthenticationHandler authentication;
  EXPECT_THROW(HttpGet(handler, authentication, kTenSeconds), Http_err_AuthenticationFailed);
  for (const std::string& call : handler.m_calls) {
    EXPECT_EQ(call.find("SetHttpStatus"), std::string::npos);
    EXPECT_EQ(call.find("Receive"), std::string::npos);
  }
}

TEST(HttpGet, ProxyChallengeIsAnsweredAndCached) {
  testsupport::TempDir dir;
  ScriptedServer proxy(dir.Path(),
                       Plan({PlanEntry("HTTP/1.0 407 Auth\r\nProxy-Authenticate: Basic realm=p\r\nContent-Length: 3\r\n\r\nxyz", "keep"),
                             PlanEntry("HTTP/1.0 206 Partial\r\nContent-Length: 4\r\n\r\ndata")}));
  ASSERT_TRUE(proxy.Ok());
  RecordingHandler handler("http://127.0.0.2:8000/file");
  AuthenticationHandler authentication("ab", "cd", "", "", "127.0.0.1", proxy.Port());
  HttpGet(handler, authentication, kTenSeconds);
  EXPECT_EQ(handler.m_body, "data");
  EXPECT_EQ(proxy.Request(1), "GET http://127.0.0.2:8000/file HTTP/1.0\r\nProxy-Connection: Keep-Alive\r\n"
                              "Host: 127.0.0.2\r\nAccept: */*\r\nProxy-Authorization: Basic YWI6Y2Q=\r\n\r\n");
  EXPECT_STREQ(authentication.m_proxyAuthorization.Text(), "Basic YWI6Y2Q=");
  RecordingHandler again("http://127.0.0.2:8000/file");
  HttpGet(again, authentication, kTenSeconds);
  EXPECT_NE(proxy.Request(2).find("Proxy-Authorization: Basic YWI6Y2Q=\r\n"), std::string::npos);
}

// A peer reached directly gets neither the cached proxy value nor an answer
// to its 407.
TEST(HttpGet, DirectPeerAskingForProxyCredentialsGetsNone) {
  testsupport::TempDir dir;
  ScriptedServer peer(dir.Path(),
                      Plan({PlanEntry("HTTP/1.0 407 Auth\r\nProxy-Authenticate: Basic realm=p\r\nContent-Length: 0\r\n\r\n",
                                      "keep"),
                            PlanEntry("HTTP/1.0 200 OK\r\n\r\nok")}));
  ASSERT_TRUE(peer.Ok());
  RecordingHandler handler(peer.URL("/file"));
  // The proxy itself is never reached: nothing listens on its port.
  AuthenticationHandler authentication("pu", "ProxySecret", "", "", "127.0.0.1", httptest::FreePort("127.0.0.1"));
  authentication.m_proxyAuthorization = "Basic cHU6UHJveHlTZWNyZXQ=";
  EXPECT_THROW(HttpGet(handler, authentication, kTenSeconds), Http_err_AuthenticationFailed);
  EXPECT_EQ(peer.Request(0), "GET /file HTTP/1.0\r\nConnection: Keep-Alive\r\nHost: 127.0.0.1\r\nAccept: */*\r\n\r\n");
  EXPECT_TRUE(peer.Request(1).empty());
  for (const std::string& call : handler.m_calls) EXPECT_EQ(call.find("SetHttpStatus"), std::string::npos);
}

TEST(HttpGet, EndlessHeaderIsRefused) {
  testsupport::TempDir dir;
  ScriptedServer server(dir.Path(), Plan({PlanEntry("HTTP/1.0 200 OK\r\nX-Filler: ", "close", 8 << 20)}));
  ASSERT_TRUE(server.Ok());
  RecordingHandler handler(server.URL("/f"));
  AuthenticationHandler authentication;
  EXPECT_THROW(HttpGet(handler, authentication, kTenSeconds), Http_err_SOCKET_RECEIVE);
  EXPECT_EQ(handler.m_calls.back(), "message Sending request");
}

// A peer slower than the floor raises the time-out's exception within
// about two time-outs; a 56 kbit/s body completes.
TEST(HttpGet, PeersBelowTheProgressFloorAreLeft) {
  for (const httptest::SlowPeer& peer : httptest::SlowPeers()) {
    SCOPED_TRACE(peer.what);
    testsupport::TempDir dir;
    ScriptedServer server(dir.Path(), peer.plan);
    ASSERT_TRUE(server.Ok());
    RecordingHandler handler(server.URL("/f"));
    AuthenticationHandler authentication;
    const auto start = Clock::now();
    if (peer.completes) {
      HttpGet(handler, authentication, TimeInterval(1000000));
      EXPECT_EQ(handler.m_body.size(), peer.bodyBytes);
    } else {
      EXPECT_THROW(HttpGet(handler, authentication, TimeInterval(1000000)), Http_err_SOCKET_RECEIVE);
      EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 3.0);
    }
  }
}

TEST(HttpGet, StopOnASilentServerWinsAtTheNextStep) {
  testsupport::TempDir dir;
  ScriptedServer server(dir.Path(), Plan({PlanEntry("", "hang")}));
  ASSERT_TRUE(server.Ok());
  RecordingHandler handler(server.URL("/f"));
  AuthenticationHandler authentication;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    handler.m_stop = true;
  });
  const auto start = Clock::now();
  EXPECT_THROW(HttpGet(handler, authentication, TimeInterval(1000000)), Stopped);
  stopper.join();
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 3.0);
}

TEST(HttpGet, FailuresBeforeTheExchange) {
  AuthenticationHandler authentication;
  {
    RecordingHandler handler("");
    EXPECT_THROW(HttpGet(handler, authentication, kTenSeconds), Http_err_BAD_URL);
  }
  {
    RecordingHandler handler("https://127.0.0.1/");
    EXPECT_THROW(HttpGet(handler, authentication, kTenSeconds), Http_err_PROTOCOL);
  }
  {
    RecordingHandler handler("http://127.0.0.1/a\r\nX-Injected: 1");
    EXPECT_THROW(HttpGet(handler, authentication, kTenSeconds), Http_err_BAD_URL);
  }
  {
    RecordingHandler handler("http:///x");
    EXPECT_THROW(HttpGet(handler, authentication, kTenSeconds), Http_err_BAD_SERVERNAME);
  }
  {
    const std::string dead = "http://127.0.0.1:" + std::to_string(httptest::FreePort("127.0.0.1")) + "/";
    RecordingHandler handler(dead);
    const auto start = Clock::now();
    EXPECT_THROW(HttpGet(handler, authentication, TimeInterval(1000000)), Http_err_SOCKET_CONNECT);
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 1.0);
  }
}

TEST(HttpGet, ExceptionsTravelBetweenThreads) {
  try {
    throw Http_err_SHORT_RESPONSE();
  } catch (...) {
    AutoPtr<CaughtException> copy = CopyCurrentException();
    EXPECT_THROW(ConsumeAndThrowACopy(std::move(copy)), Http_err_SHORT_RESPONSE);
  }
  EXPECT_STREQ(Http_err_BAD_URL().what(), "Http_err_BAD_URL");
  EXPECT_STREQ(Http_err_MEMORY().what(), "Http_err_MEMORY");
}

TEST(HttpHandlerBase, ExtractsHeaderLinesAndValues) {
  const std::string block = "http/1.1 206 partial\rcontent-range: bytes 0-9/10\rx-folded: one\r\n\ttwo\r"
                            "x-last:end";
  const ConstData headers(block);
  struct Row {
    const char* name;
    const char* line;
    const char* value;
  };
  const std::vector<Row> rows = {
      {"Content-Range", "content-range: bytes 0-9/10", " bytes 0-9/10"},
      {" content-range: ", "content-range: bytes 0-9/10", " bytes 0-9/10"},
      {"X-Folded", "x-folded: one\r\n\ttwo", " one\r\n\ttwo"},
      {"x-last", "x-last:end", "end"},
      {"http/1.1 206 partial", "", ""},
      {"missing", "", ""},
  };
  for (const Row& row : rows) {
    const ConstData line = HttpHandlerBase::ExtractHeaderLine(headers, ConstData(row.name));
    const ConstData value = HttpHandlerBase::ExtractHeaderValue(headers, ConstData(row.name));
    EXPECT_EQ(std::string(line.Chars(), line.Length()), row.line) << row.name;
    EXPECT_EQ(std::string(value.Chars(), value.Length()), row.value) << row.name;
  }
  const ConstData first = HttpHandlerBase::ExtractHeaderLine(ConstData("x-a: 1\rx-a: 2"), ConstData("x-a"));
  EXPECT_EQ(std::string(first.Chars(), first.Length()), "x-a: 2");
  const ConstData empty = HttpHandlerBase::ExtractHeaderValue(ConstData("s\rx-e:\r"), ConstData("x-e"));
  EXPECT_TRUE(empty.Empty());

  // A name counts only at the start of a line, never inside another name.
  struct StartRow {
    const char* block;
    const char* line;
  };
  const std::vector<StartRow> starts = {
      {"s\rcontent-range: a", ""},
      {"s\rx-range: a\rrange: b", "range: b"},
      {"s\nrange: c", "range: c"},
      {"s\r\nrange: d\r\n", "range: d"},
  };
  for (const StartRow& row : starts) {
    const ConstData line = HttpHandlerBase::ExtractHeaderLine(ConstData(row.block), ConstData("Range"));
    EXPECT_EQ(std::string(line.Chars(), line.Length()), row.line) << row.block;
  }
}

// A server that asks again after its credentials were sent gets no third
// request.
TEST(HttpGet, SecondServerChallengeFailsAfterTwoRequests) {
  testsupport::TempDir dir;
  ScriptedServer server(dir.Path(), Plan({PlanEntry("HTTP/1.0 401 No\r\nWWW-Authenticate: Basic realm=x\r\n\r\n")}));
  ASSERT_TRUE(server.Ok());
  RecordingHandler handler(server.URL("/f"));
  AuthenticationHandler authentication("", "", "user", "pass", "", 0);
  EXPECT_THROW(HttpGet(handler, authentication, kTenSeconds), Http_err_AuthenticationFailed);
  EXPECT_EQ(server.Request(0).find("Authorization:"), std::string::npos);
  EXPECT_NE(server.Request(1).find("\r\nAuthorization: Basic dXNlcjpwYXNz\r\n"), std::string::npos);
  EXPECT_TRUE(server.Request(2).empty());
}

// GetStop is asked after a failed step, so a stop that came meanwhile is
// what the caller sees.
TEST(HttpGet, StopDuringAFailedStepWinsOverTheFailure) {
  testsupport::TempDir dir;
  ScriptedServer resetting(dir.Path(), Plan({PlanEntry("", "reset")}));
  ASSERT_TRUE(resetting.Ok());
  const std::string dead = "http://127.0.0.1:" + std::to_string(httptest::FreePort("127.0.0.1")) + "/";
  struct Row {
    std::string url;
    const char* step;  // the message before the step that fails
  };
  const Row rows[] = {{dead, "Connecting to server"}, {resetting.URL("/f"), "Sending request"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.step);
    AuthenticationHandler authentication;
    {
      RecordingHandler unstopped(row.url);
      EXPECT_ANY_THROW(HttpGet(unstopped, authentication, kTenSeconds));
      EXPECT_NE(unstopped.m_calls.back().find(row.step), std::string::npos);
    }
    RecordingHandler handler(row.url);
    handler.StopAfter(row.step, 1);  // the stop comes after the step began
    EXPECT_THROW(HttpGet(handler, authentication, kTenSeconds), Stopped);
  }
}

TEST(HttpGet, ReplyPiecesAndTheContentLength) {
  struct Row {
    const char* name;
    std::string entry;
    std::string body;
  };
  const Row rows[] = {
      {"LF of the header's end in the next piece",
       "{\"pieces\": [\"HTTP/1.0 200 OK\\r\\nContent-Length: 4\\r\\n\\r\", \"\\n\\nabc\"]}", "\nabc"},
      {"LF of the header's end in the next piece, no length",
       "{\"pieces\": [\"HTTP/1.0 200 OK\\r\\n\\r\", \"\\nabc\"]}", "abc"},
      {"bytes beyond the length in the same piece",
       PlanEntry("HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\ndataEXTRA", "keep"), "data"},
      {"bytes beyond the length in a later piece",
       "{\"pieces\": [\"HTTP/1.0 200 OK\\r\\nContent-Length: 4\\r\\n\\r\\nda\", \"taEXTRA\"], \"then\": \"keep\"}",
       "data"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testsupport::TempDir dir;
    ScriptedServer server(dir.Path(), Plan({row.entry}));
    ASSERT_TRUE(server.Ok());
    RecordingHandler handler(server.URL("/f"));
    AuthenticationHandler authentication;
    HttpGet(handler, authentication, kTenSeconds);
    EXPECT_EQ(handler.m_body, row.body);
    EXPECT_EQ(handler.m_calls.back(), "ReceiveEnd");
  }
}

// The cached proxy value survives only a 2xx answer.
TEST(HttpGet, FinalStatusDecidesTheCachedProxyValue) {
  struct Row {
    const char* status;
    bool kept;
  };
  const Row rows[] = {{"200 OK", true}, {"206 Partial", true}, {"302 Found", false}, {"404 Not Found", false}};
  std::vector<std::string> entries;
  for (const Row& row : rows) entries.push_back(PlanEntry(std::string("HTTP/1.0 ") + row.status + "\r\n\r\nx"));
  testsupport::TempDir dir;
  ScriptedServer proxy(dir.Path(), Plan(entries));
  ASSERT_TRUE(proxy.Ok());
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.status);
    AuthenticationHandler authentication("ab", "cd", "", "", "127.0.0.1", proxy.Port());
    authentication.m_proxyAuthorization = "Basic YWI6Y2Q=";
    RecordingHandler handler("http://127.0.0.2:8000/file");
    HttpGet(handler, authentication, kTenSeconds);
    EXPECT_NE(proxy.Request(n++).find("\r\nProxy-Authorization: Basic YWI6Y2Q=\r\n"), std::string::npos);
    EXPECT_STREQ(authentication.m_proxyAuthorization.Text(), row.kept ? "Basic YWI6Y2Q=" : "");
  }
}

TEST(HttpGet, SocketTimeoutIsWholeMillisecondsBelowTwoToTheThirtyFirst) {
  struct Row {
    std::int64_t microseconds;
    std::uint32_t milliseconds;
  };
  const Row rows[] = {
      {-1000000, 0},
      {0, 0},
      {999, 0},
      {1999, 1},
      {10000000, 10000},
      {2147483647LL * 1000, 2147483647u},
      {2147483648LL * 1000, 0},
      {(4294967296LL + 500) * 1000, 0},
  };
  for (const Row& row : rows)
    EXPECT_EQ(HttpGetSocketTimeout(TimeInterval(row.microseconds)), row.milliseconds) << row.microseconds;
}

// Without a time-out (and for one too large to set) a silent server is not
// left: the wait goes on until GetStop says stop, and that ends it within a
// slice. The transfers run side by side.
TEST(HttpGet, StopEndsAWaitWithoutTimeOut) {
  const std::int64_t timeouts[] = {0, -1000000, 2147483648LL * 1000, (4294967296LL + 500) * 1000};
  testsupport::TempDir dir;
  auto server = std::make_unique<ScriptedServer>(dir.Path(), Plan({PlanEntry("", "hang")}));
  ASSERT_TRUE(server->Ok());
  std::vector<std::unique_ptr<RecordingHandler>> handlers;
  std::vector<std::future<std::string>> transfers;
  for (std::int64_t timeout : timeouts) {
    handlers.push_back(std::make_unique<RecordingHandler>(server->URL("/f")));
    RecordingHandler* handler = handlers.back().get();
    transfers.push_back(std::async(std::launch::async, [handler, timeout] {
      AuthenticationHandler authentication;
      try {
        HttpGet(*handler, authentication, TimeInterval(timeout));
      } catch (const Stopped&) {
        return std::string("stopped");
      } catch (...) {
        return std::string("failed");
      }
      return std::string("returned");
    }));
  }
  // Well past a time-out wrongly cut to its low 32 bits (500 ms).
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  for (auto& handler : handlers) handler->m_stop = true;
  for (std::size_t i = 0; i < transfers.size(); ++i) {
    SCOPED_TRACE(timeouts[i]);
    const bool ended = transfers[i].wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    EXPECT_TRUE(ended);
    if (!ended) server.reset();  // the connections close, and the transfers end
    EXPECT_EQ(transfers[i].get(), "stopped");
  }
}

// A signal during the connect (the agent's SIGCHLD handler does not restart
// calls) does not fail the transfer.
TEST(HttpGet, SignalDuringTheConnectIsNoFailure) {
  httptest::LateListener listener;
  ASSERT_NE(listener.Port(), 0);
  RecordingHandler handler("http://127.0.0.1:" + std::to_string(listener.Port()) + "/f");
  AuthenticationHandler authentication;
  httptest::ChildSignals signals;
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    listener.Open("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
  });
  signals.Start();
  EXPECT_NO_THROW(HttpGet(handler, authentication, kTenSeconds));
  signals.Stop();
  opener.join();
  EXPECT_EQ(handler.m_body, "ok");
  EXPECT_GT(httptest::ChildSignals::Delivered(), 0);
  EXPECT_EQ(listener.Request().substr(0, 7), "GET /f ");
}

}  // namespace
