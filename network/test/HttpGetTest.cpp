#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "CaughtException.h"
#include "HttpGet.h"
#include "HttpTestPeers.h"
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
  void SetContentLength(std::uint32_t length) override {
    m_calls.push_back("SetContentLength " + std::to_string(length));
  }
  void SetHeadersReceived() override { m_calls.push_back("SetHeadersReceived"); }
  void ReceiveStart() override { m_calls.push_back("ReceiveStart"); }
  void Receive(const char* bytes, unsigned long count) override {
    if (m_calls.back() != "Receive") m_calls.push_back("Receive");
    m_body.append(bytes, count);
  }
  void ReceiveEnd() override { m_calls.push_back("ReceiveEnd"); }
  void ProgressSetMessage(const char* text) override { m_calls.push_back(std::string("message ") + text); }
  void GetStop() override {
    ++m_stops;
    if (m_stop.load()) throw Stopped();
  }

  std::string m_url;
  std::string m_extra;
  std::vector<std::string> m_calls;
  std::string m_headers;
  std::string m_body;
  int m_stops = 0;
  std::atomic<bool> m_stop{false};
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
}

}  // namespace
