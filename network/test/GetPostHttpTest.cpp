#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "GetPostHttp.h"
#include "HttpConnection.h"
#include "HttpTestPeers.h"
#include "TestSupport.h"
#include "Transport.h"

using httptest::Plan;
using httptest::PlanEntry;
using httptest::ScriptedServer;

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Stops once its moment has come.
class StopAt : public GetStopFunctor {
public:
  explicit StopAt(Clock::time_point when) : m_when(when) {}
  bool CheckStop() override { return Clock::now() >= m_when; }
  bool HasStopTest() override { return true; }

private:
  Clock::time_point m_when;
};

class NeverStop : public GetStopFunctor {};

const char* const kDirectGet =
    "GET /a/b?c=d HTTP/1.0\r\nConnection: Keep-Alive\r\nHost: 127.0.0.1\r\nAccept: */*\r\n";

TEST(GetPostHttp, SendsTheExactDirectRequest) {
  testsupport::TempDir dir;
  ScriptedServer server(dir.Path(), Plan({PlanEntry("HTTP/1.0 200 OK\r\nContent-Length: 2\r\nX-Value:  v1 \r\n\r\nok")}));
  ASSERT_TRUE(server.Ok());
  AuthenticationHandler authentication;
  int status = 0;
  char value[32] = "unchanged";
  NeverStop never;
  const int result = GetHttp(server.URL("/a/b?c=d").c_str(), dir.File("reply").c_str(), "x-value:", value,
                             sizeof value, status, 10, never, authentication);
  ASSERT_EQ(result, cHttpOk);
  EXPECT_EQ(status, 200);
  EXPECT_STREQ(value, "v1 ");
  EXPECT_EQ(testsupport::ReadFile(dir.File("reply")), "ok");
  EXPECT_EQ(server.Request(0), std::string(kDirectGet) + "User-Agent: Klonda GetPostHTTP\r\n\r\n");

  HeaderHandler agent("Klonda KLDClient");
  agent.m_bytesPerSecond = 1000;
  ASSERT_EQ(GetHttpWithProgress(server.URL("/a/b?c=d").c_str(), authentication, dir.File("reply2").c_str(), agent,
                                status, 10, nullptr, nullptr, never),
            cHttpOk);
  EXPECT_EQ(server.Request(1), std::string(kDirectGet) +
                                   "x-kld-download-bytespersecond:1000\r\n"
                                   "User-Agent: (Klonda KLDClient 6.0.29.06)\r\n\r\n");
  EXPECT_EQ(agent.m_contentLength, 2u);
}

TEST(GetPostHttp, SendsTheExactProxiedRequests) {
  testsupport::TempDir dir;
  ScriptedServer proxy(dir.Path(), Plan({PlanEntry("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n")}));
  ASSERT_TRUE(proxy.Ok());
  AuthenticationHandler authentication("", "", "", "", "127.0.0.1", proxy.Port());
  NeverStop never;
  int status = 0;
  ASSERT_EQ(GetHttp("http://127.0.0.2:8080/x/y", "", "", nullptr, 0, status, 10, never, authentication), cHttpOk);
  EXPECT_EQ(proxy.Request(0),
            "GET http://127.0.0.2:8080/x/y HTTP/1.0\r\nProxy-Connection: Keep-Alive\r\nHost: 127.0.0.2\r\n"
            "Accept: */*\r\nUser-Agent: Klonda GetPostHTTP\r\n\r\n");
  ASSERT_EQ(GetHttp("http://relay.example:80", "", "", nullptr, 0, status, 10, never, authentication), cHttpOk);
  EXPECT_EQ(proxy.Request(1),
            "GET http://relay.example/ HTTP/1.0\r\nProxy-Connection: Keep-Alive\r\nHost: relay.example\r\n"
            "Accept: */*\r\nUser-Agent: Klonda GetPostHTTP\r\n\r\n");

  testsupport::WriteFile(dir.File("data"), "hello");
  ASSERT_EQ(PostHttp("http://127.0.0.2:8080/up", dir.File("data").c_str(), "", "", nullptr, 0, status, 10, never,
                     authentication),
            cHttpOk);
  EXPECT_EQ(proxy.Request(2),
            "POST http://127.0.0.2:8080/up HTTP/1.0\r\nProxy-Connection: Keep-Alive\r\nContent-Length: 5\r\n"
            "Host: 127.0.0.2\r\nAccept: */*\r\nUser-Agent: Klonda GetPostHTTP\r\n\r\nhello");

  // Only the loopback address itself bypasses the proxy.
  for (const char* host : {"127.0.0.10", "127.0.0.1.example"}) {
    const std::string url = std::string("http://") + host + ":81/z";
    ASSERT_EQ(GetHttp(url.c_str(), "", "", nullptr, 0, status, 10, never, authentication), cHttpOk) << host;
  }
  EXPECT_EQ(proxy.Request(3).substr(0, 33), "GET http://127.0.0.10:81/z HTTP/1");
  EXPECT_EQ(proxy.Request(4).substr(0, 40), "GET http://127.0.0.1.example:81/z HTTP/1");
  // A cached proxy value stays with the proxy.
  authentication.m_proxyAuthorization = "Basic cHU6UHJveHlTZWNyZXQ=";
  ASSERT_EQ(GetHttp(proxy.URL("/direct").c_str(), "", "", nullptr, 0, status, 10, never, authentication), cHttpOk);
  EXPECT_EQ(proxy.Request(5), "GET /direct HTTP/1.0\r\nConnection: Keep-Alive\r\nHost: 127.0.0.1\r\nAccept: */*\r\n"
                              "User-Agent: Klonda GetPostHTTP\r\n\r\n");
}

// A peer reached directly that asks for the proxy's credentials gets none:
// its 407 ends the request as an unanswerable challenge.
TEST(GetPostHttp, DirectPeerAskingForProxyCredentialsGetsNone) {
  const std::string challenge =
      "HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"proxy\"\r\n"
      "Content-Length: 0\r\n\r\n";
  for (bool post : {false, true}) {
    testsupport::TempDir dir;
    ScriptedServer peer(dir.Path(), Plan({PlanEntry(challenge, "keep"), PlanEntry("HTTP/1.0 200 OK\r\n\r\nok")}));
    ASSERT_TRUE(peer.Ok());
    // The proxy itself is never reached: nothing listens on its port.
    AuthenticationHandler authentication("pu", "ProxySecret", "", "", "127.0.0.1",
                                         httptest::FreePort("127.0.0.1"));
    authentication.m_proxyAuthorization = "Basic cHU6UHJveHlTZWNyZXQ=";
    testsupport::WriteFile(dir.File("data"), "hello");
    NeverStop never;
    int status = 0;
    const std::string url = peer.URL("/direct");
    const int result = post ? PostHttp(url.c_str(), dir.File("data").c_str(), "", "", nullptr, 0, status, 10, never,
                                       authentication)
                            : GetHttp(url.c_str(), "", "", nullptr, 0, status, 10, never, authentication);
    EXPECT_EQ(result, cHttpStopped) << post;
    EXPECT_EQ(status, 407) << post;
    const std::string expected =
        post ? "POST /direct HTTP/1.0\r\nConnection: Keep-Alive\r\nContent-Length: 5\r\nHost: 127.0.0.1\r\n"
               "Accept: */*\r\nUser-Agent: Klonda GetPostHTTP\r\n\r\nhello"
             : "GET /direct HTTP/1.0\r\nConnection: Keep-Alive\r\nHost: 127.0.0.1\r\nAccept: */*\r\n"
               "User-Agent: Klonda GetPostHTTP\r\n\r\n";
    EXPECT_EQ(peer.Request(0), expected) << post;
    EXPECT_TRUE(peer.Request(1).empty()) << post;
  }
}

TEST(GetPostHttp, PostSendsTheFileAndKeepsTheReply) {
  testsupport::TempDir dir;
  ScriptedServer server(dir.Path(), Plan({"{\"reply\": \"HTTP/1.0 200 OK\\r\\nX-Got: yes\\r\\n\\r\\n\", \"reply_sha1\": true}"}));
  ASSERT_TRUE(server.Ok());
  testsupport::WriteFile(dir.File("data"), testsupport::RandomBytes(300000, 5));
  AuthenticationHandler authentication;
  int status = 0;
  char value[16];
  const int result = PostHttp(server.URL("/post").c_str(), dir.File("data").c_str(), dir.File("reply").c_str(),
                              "x-got:", value, sizeof value, status, authentication, nullptr);
  ASSERT_EQ(result, cHttpOk);
  EXPECT_EQ(status, 200);
  EXPECT_STREQ(value, "yes");
  EXPECT_EQ(testsupport::ReadFile(dir.File("reply")), httptest::Sha1OfFile(dir.File("data")));
  EXPECT_EQ(server.Request(0), "POST /post HTTP/1.0\r\nConnection: Keep-Alive\r\nContent-Length: 300000\r\n"
                               "Host: 127.0.0.1\r\nAccept: */*\r\nUser-Agent: Klonda GetPostHTTP\r\n\r\n" +
                                   testsupport::ReadFile(dir.File("data")));
}

TEST(GetPostHttp, FileFailuresAreReported) {
  testsupport::TempDir dir;
  ScriptedServer server(dir.Path(), Plan({PlanEntry("HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nbody")}));
  ASSERT_TRUE(server.Ok());
  testsupport::WriteFile(dir.File("data"), "x");
  AuthenticationHandler authentication;
  NeverStop never;
  int status = -7;
  const std::string unwritable = dir.File("missing-folder/reply");
  EXPECT_EQ(PostHttp(server.URL("/p").c_str(), dir.File("nothing").c_str(), "", "", nullptr, 0, status, 10, never,
                     authentication),
            cHttpNoPostWorker);
  EXPECT_EQ(status, -7);
  EXPECT_EQ(PostHttp(server.URL("/p").c_str(), dir.File("data").c_str(), unwritable.c_str(), "", nullptr, 0, status,
                     10, never, authentication),
            cHttpReplyFile);
  EXPECT_EQ(GetHttp(server.URL("/g").c_str(), unwritable.c_str(), "", nullptr, 0, status, 10, never, authentication),
            cHttpReplyFile);

  // The transport reports an unwritable POST reply as a failure.
  HeaderHandler handler("Klonda KLDClient");
  int unused = 0;
  Download post(server.URL("/p").c_str(), dir.File("data").c_str());
  const TransportStatus posted =
      post.DoDownload(FileLocation(unwritable.c_str()), unused, false, handler, authentication, nullptr, nullptr, nullptr);
  EXPECT_EQ(posted.GetCode(), TransportStatus::eGeneralTransportFailure);
  EXPECT_STREQ(posted.TransportStatusHelperText().Text(), "winsock error -5");
}

// A reply file on a full device ("/dev/full" answers every write with
// ENOSPC): the status says the disk is full and names the file.
TEST(GetPostHttp, AFullDiskIsNamedWithTheFileItStopped) {
  testsupport::TempDir dir;
  ScriptedServer server(dir.Path(), Plan({PlanEntry("HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nbody")}));
  ASSERT_TRUE(server.Ok());
  AuthenticationHandler authentication;
  HeaderHandler handler("Klonda KLDClient");
  int unused = 0;
  const TransportStatus got = Transport::GetURL(URL(ConstData(server.URL("/g"))), FileLocation("/dev/full"), unused,
                                                handler, authentication, nullptr, nullptr, nullptr);
  EXPECT_EQ(got.GetCode(), TransportStatus::eLocalFile);
  EXPECT_STREQ(got.TransportStatusHelperText().Text(), "No space left on device writing /dev/full");
  EXPECT_TRUE(handler.m_replyFileFull);
}

TEST(GetPostHttp, ErrorStatusesAreCompletedExchanges) {
  testsupport::TempDir dir;
  ScriptedServer server(dir.Path(), Plan({PlanEntry("HTTP/1.0 404 Not Found\r\n\r\nno such thing")}));
  ASSERT_TRUE(server.Ok());
  AuthenticationHandler authentication;
  int status = 0;
  EXPECT_EQ(GetHttp(server.URL("/x").c_str(), dir.File("reply").c_str(), "", nullptr, 0, status, nullptr,
                    authentication),
            cHttpOk);
  EXPECT_EQ(status, 404);
  EXPECT_EQ(testsupport::ReadFile(dir.File("reply")), "no such thing");

  HeaderHandler handler("Klonda KLDClient");
  int unused = 3;
  const std::string url = server.URL("/x");
  const TransportStatus got = Transport::GetURL(URL(ConstData(url)), FileLocation(dir.File("r2").c_str()), unused,
                                                handler, authentication, nullptr, nullptr, nullptr);
  EXPECT_EQ(got.GetCode(), TransportStatus::eGeneralTransportFailure);
  EXPECT_EQ(std::string(got.TransportStatusHelperText().Text()), "'" + url + "' http failure code 404");
  EXPECT_EQ(unused, 3);
  EXPECT_EQ(testsupport::ReadFile(dir.File("r2")), "no such thing");
}

// A server that keeps the connection open after its reply: each reply ends as
// soon as it is complete, far sooner than the time-out.
TEST(GetPostHttp, KeepAliveRepliesEndWhenComplete) {
  struct Row {
    std::string reply;
    std::uint64_t bodyBytes;
    int status;
    std::size_t fileSize;
  };
  const std::vector<Row> rows = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n", 100000, 200, 100000},
      {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 0, 200, 0},
      {"HTTP/1.1 204 No Content\r\n\r\n", 0, 204, 0},
      {"HTTP/1.1 304 Not Modified\r\n\r\n", 0, 304, 0},
      // More than announced: the surplus is not taken.
      {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", 50, 200, 10},
  };
  for (const Row& row : rows) {
    testsupport::TempDir dir;
    ScriptedServer server(dir.Path(), Plan({PlanEntry(row.reply, "keep", row.bodyBytes)}));
    ASSERT_TRUE(server.Ok());
    AuthenticationHandler authentication;
    NeverStop never;
    int status = 0;
    const auto start = Clock::now();
    EXPECT_EQ(GetHttp(server.URL("/k").c_str(), dir.File("reply").c_str(), "", nullptr, 0, status, 20, never,
                      authentication),
              cHttpOk)
        << row.reply;
    EXPECT_LT(SecondsSince(start), 5.0) << row.reply;
    EXPECT_EQ(status, row.status);
    EXPECT_EQ(testsupport::ReadFile(dir.File("reply")).size(), row.fileSize) << row.reply;
  }
}

TEST(GetPostHttp, BodyWithoutLengthRunsToTheEnd) {
  testsupport::TempDir dir;
  ScriptedServer server(dir.Path(), Plan({"{\"pieces\": [\"HTTP/1.0 200 OK\\r\\n\\r\", \"\\nfirst \", \"second\"]}"}));
  ASSERT_TRUE(server.Ok());
  AuthenticationHandler authentication;
  int status = 0;
  ASSERT_EQ(GetHttp(server.URL("/").c_str(), dir.File("reply").c_str(), "", nullptr, 0, status, nullptr,
                    authentication),
            cHttpOk);
  EXPECT_EQ(testsupport::ReadFile(dir.File("reply")), "first second");
}

TEST(GetPostHttp, CutOffBodyIsAFailure) {
  testsupport::TempDir dir;
  ScriptedServer server(dir.Path(), Plan({PlanEntry("HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n", "close", 60)}));
  ASSERT_TRUE(server.Ok());
  AuthenticationHandler authentication;
  int status = 0;
  EXPECT_EQ(GetHttp(server.URL("/").c_str(), dir.File("reply").c_str(), "", nullptr, 0, status, nullptr,
                    authentication),
            cHttpReceive);
  EXPECT_EQ(status, 200);
  HeaderHandler handler("Klonda KLDClient");
  int unused = 0;
  const TransportStatus got = Transport::GetURL(URL(ConstData(server.URL("/"))), FileLocation(dir.File("r").c_str()),
                                                unused, handler, authentication, nullptr, nullptr, nullptr);
  EXPECT_FALSE(got.GetSuccess());
  EXPECT_STREQ(got.TransportStatusHelperText().Text(), "winsock error -10");
}

// A body past the handler's bound fails the transfer before any byte past
// the bound reaches the reply file, and the file is removed; one within it is
// kept whole. A stated length past the bound is refused before any of the
// body is read; a body that is dropped is bounded too.
int g_bodyPieces = 0;
bool CountBodyPieces(const char* text) {
  if (std::string(text) == "Receiving data") ++g_bodyPieces;
  return true;
}

TEST(GetPostHttp, ABodyPastItsBoundFailsBeforeTheFileOutgrowsIt) {
  struct Row {
    const char* reply;
    std::uint64_t filler, limit;
    bool kept;
    bool bodyRead;
    bool keepBody = true;
  } rows[] = {
      {"HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n", 100, 100, true, true},
      {"HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n", 100, 99, false, false},
      {"HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", 0, 0, true, false},
      {"HTTP/1.0 200 OK\r\n\r\n", 8 << 20, 10000, false, true},  // no length: an endless body
      {"HTTP/1.0 200 OK\r\nContent-Length: 1000000000000\r\n\r\n", 8 << 20, 1000, false, false},
      {"HTTP/1.0 200 OK\r\nContent-Length: 2147483648\r\n\r\n", 8 << 20, 1u << 30, false, false},
      {"HTTP/1.0 200 OK\r\n\r\n", 64 << 20, 1000, false, false, false},  // dropped, and endless
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.reply) + " " + std::to_string(row.filler) + " within " + std::to_string(row.limit));
    testsupport::TempDir dir;
    ScriptedServer server(dir.Path(), Plan({PlanEntry(row.reply, "close", row.filler)}));
    ASSERT_TRUE(server.Ok());
    AuthenticationHandler authentication;
    HeaderHandler handler("Klonda KLDClient");
    handler.m_bodyLimit = row.limit;
    int unused = 0;
    g_bodyPieces = 0;
    const TransportStatus got =
        Transport::GetURL(URL(ConstData(server.URL("/"))), FileLocation(row.keepBody ? dir.File("r").c_str() : ""),
                          unused, handler, authentication, nullptr, &CountBodyPieces, nullptr);
    EXPECT_EQ(got.GetSuccess(), row.kept);
    EXPECT_EQ(handler.m_bodyLimitExceeded, !row.kept);
    EXPECT_EQ(g_bodyPieces > 0, row.bodyRead);
    if (row.kept) {
      EXPECT_EQ(testsupport::ReadFile(dir.File("r")).size(), row.filler);
    } else {
      EXPECT_EQ(::access(dir.File("r").c_str(), F_OK), -1) << "the partial reply is kept";
      EXPECT_STREQ(got.TransportStatusHelperText().Text(), "winsock error -10");
    }
  }
}

TEST(GetPostHttp, EndlessHeaderIsRefused) {
  testsupport::TempDir dir;
  ScriptedServer server(dir.Path(), Plan({PlanEntry("HTTP/1.0 200 OK\r\nX-Filler: ", "close", 8 << 20)}));
  ASSERT_TRUE(server.Ok());
  AuthenticationHandler authentication;
  int status = 0;
  EXPECT_EQ(GetHttp(server.URL("/").c_str(), "", "", nullptr, 0, status, nullptr, authentication), cHttpReceive);
}

TEST(GetPostHttp, StopEndsARequestToASilentServerAtOnce) {
  testsupport::TempDir dir;
  ScriptedServer server(dir.Path(), Plan({PlanEntry("", "hang")}));
  ASSERT_TRUE(server.Ok());
  AuthenticationHandler authentication;
  for (bool post : {false, true}) {
    const auto stopAt = Clock::now() + std::chrono::milliseconds(200);
    StopAt stop(stopAt);
    int status = -7;
    testsupport::WriteFile(dir.File("data"), "payload");
    const int result = post ? PostHttp(server.URL("/").c_str(), dir.File("data").c_str(), "", "", nullptr, 0, status,
                                       30, stop, authentication)
                            : GetHttp(server.URL("/").c_str(), dir.File("reply").c_str(), "", nullptr, 0, status, 30,
                                      stop, authentication);
    EXPECT_EQ(result, cHttpStopped);
    EXPECT_LT(SecondsSince(stopAt), 0.5);
    EXPECT_EQ(status, -7);
  }
}

std::atomic<bool> g_stopNow{false};
bool StopNow() { return g_stopNow.load(); }

TEST(GetPostHttp, TransportReportsAStopAsUserCanceled) {
  testsupport::TempDir dir;
  ScriptedServer server(dir.Path(), Plan({PlanEntry("", "hang")}));
  ASSERT_TRUE(server.Ok());
  AuthenticationHandler authentication;
  HeaderHandler handler("Klonda KLDClient");
  int unused = 0;
  g_stopNow = false;
  std::thread stopper([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    g_stopNow = true;
  });
  const auto start = Clock::now();
  const TransportStatus got = Transport::GetURL(URL(ConstData(server.URL("/"))), FileLocation(dir.File("r").c_str()),
                                                unused, handler, authentication, nullptr, nullptr, &StopNow);
  stopper.join();
  EXPECT_LT(SecondsSince(start), 0.7);
  EXPECT_TRUE(got.GetUserCanceled());
  EXPECT_STREQ(got.GetText().Text(), "User interupted process.");
}

TEST(GetPostHttp, SilentAndDeadServersAreBounded) {
  testsupport::TempDir dir;
  ScriptedServer server(dir.Path(), Plan({PlanEntry("", "hang")}));
  ASSERT_TRUE(server.Ok());
  AuthenticationHandler authentication;
  NeverStop never;
  int status = 0;
  auto start = Clock::now();
  EXPECT_EQ(GetHttp(server.URL("/").c_str(), "", "", nullptr, 0, status, 1, never, authentication), cHttpReceive);
  EXPECT_LT(SecondsSince(start), 3.0);

  const std::uint16_t nobody = httptest::FreePort("127.0.0.1");
  const std::string dead = "http://127.0.0.1:" + std::to_string(nobody) + "/";
  start = Clock::now();
  EXPECT_EQ(GetHttp(dead.c_str(), "", "", nullptr, 0, status, 1, never, authentication), cHttpConnect);
  EXPECT_LT(SecondsSince(start), 1.0);
}

// A peer slower than the floor ends the exchange within about two time-outs
// as a silent one does; a 56 kbit/s body completes. The same for GET and for
// the POST of reports.
TEST(GetPostHttp, PeersBelowTheProgressFloorAreLeft) {
  for (const httptest::SlowPeer& peer : httptest::SlowPeers()) {
    for (bool post : {false, true}) {
      SCOPED_TRACE(std::string(peer.what) + (post ? ", POST" : ", GET"));
      testsupport::TempDir dir;
      ScriptedServer server(dir.Path(), peer.plan);
      ASSERT_TRUE(server.Ok());
      testsupport::WriteFile(dir.File("data"), "report");
      AuthenticationHandler authentication;
      NeverStop never;
      int status = 0;
      const auto start = Clock::now();
      const int result = post ? PostHttp(server.URL("/").c_str(), dir.File("data").c_str(), dir.File("reply").c_str(),
                                         "", nullptr, 0, status, 1, never, authentication)
                              : GetHttp(server.URL("/").c_str(), dir.File("reply").c_str(), "", nullptr, 0, status,
                                        1, never, authentication);
      const double seconds = SecondsSince(start);
      if (peer.completes) {
        EXPECT_EQ(result, cHttpOk);
        EXPECT_EQ(testsupport::ReadFile(dir.File("reply")).size(), peer.bodyBytes);
      } else {
        EXPECT_EQ(result, cHttpReceive);
        EXPECT_LT(seconds, 3.0);
      }
    }
  }
}

// A loopback listener whose accept queue is full: a further connect gets no
// answer to its SYN and waits.
class FullListener {
public:
  FullListener() {
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_listener, 0) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    for (int& queued : m_queued) {
      queued = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      ::connect(queued, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    m_port = ntohs(address.sin_port);
  }
  ~FullListener() {
    for (int queued : m_queued) ::close(queued);
    ::close(m_listener);
  }
  std::uint16_t Port() const { return m_port; }

private:
  int m_listener = -1;
  int m_queued[2] = {-1, -1};
  std::uint16_t m_port = 0;
};

std::atomic<bool> g_stopAsked{false};
class StopWhenAsked : public GetStopFunctor {
public:
  bool CheckStop() override { return g_stopAsked.load(); }
  bool HasStopTest() override { return true; }
};
// Asks for the stop just before the connect and lets the caller see it first.
bool StopBeforeConnecting(const char* text) {
  if (std::string(text) == "Connecting to server") {
    g_stopAsked = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
  }
  return true;
}

// A stop that comes before the worker's connect began still ends a connect
// that gets no answer.
TEST(GetPostHttp, StopJustBeforeConnectEndsTheConnect) {
  FullListener listener;
  ASSERT_NE(listener.Port(), 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(listener.Port()) + "/";
  AuthenticationHandler authentication;
  HeaderHandler handler("Klonda KLDClient");
  g_stopAsked = false;
  StopWhenAsked stop;
  int status = -7;
  const auto start = Clock::now();
  EXPECT_EQ(GetHttpWithProgress(url.c_str(), authentication, "", handler, status, 4, nullptr, &StopBeforeConnecting,
                                stop),
            cHttpStopped);
  EXPECT_LT(SecondsSince(start), 1.5);
  EXPECT_EQ(status, -7);
}

std::vector<std::string> g_texts;
bool RecordText(const char* text) {
  g_texts.push_back(text);
  return true;
}
bool RefuseConnecting(const char* text) { return std::string(text) != "Connecting to server"; }
std::vector<unsigned long> g_progress;
bool RecordProgress(unsigned long bytes) {
  g_progress.push_back(bytes);
  return true;
}

TEST(GetPostHttp, CallbacksFollowTheTransfer) {
  testsupport::TempDir dir;
  ScriptedServer server(dir.Path(), Plan({"{\"pieces\": [\"HTTP/1.0 200 OK\\r\\nContent-Length: 6\\r\\n\\r\\nabc\", \"def\"]}"}));
  ASSERT_TRUE(server.Ok());
  AuthenticationHandler authentication;
  HeaderHandler handler("Klonda KLDClient");
  int status = 0;
  g_texts.clear();
  g_progress.clear();
  ASSERT_EQ(GetHttpWithProgress(server.URL("/").c_str(), authentication, dir.File("r").c_str(), handler, status,
                                &RecordProgress, &RecordText, nullptr),
            cHttpOk);
  const std::vector<std::string> texts = {"Looking up server", "Connecting to server", "Sending request",
                                          "Receiving data", "Receiving data"};
  EXPECT_EQ(g_texts, texts);
  EXPECT_EQ(g_progress, (std::vector<unsigned long>{0, 3}));
  EXPECT_EQ(testsupport::ReadFile(dir.File("r")), "abcdef");

  EXPECT_EQ(GetHttpWithProgress(server.URL("/").c_str(), authentication, dir.File("r").c_str(), handler, status,
                                nullptr, &RefuseConnecting, nullptr),
            cHttpStopped);
}

TEST(GetPostHttp, ServerChallengeIsAnsweredOnce) {
  const std::string challenge = "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"relay\"\r\n"
                                "Content-Length: 5\r\n\r\ndenied";
  struct Row {
    std::vector<std::string> replies;
    const char* user;
    int result;
    int status;
    int requests;
    const char* body;  // what the reply file holds at the end
  };
  const std::vector<Row> rows = {
      {{challenge, "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok"}, "su", cHttpOk, 200, 2, "ok"},
      {{challenge}, "su", cHttpStopped, 401, 2, "denie"},
      {{challenge, "HTTP/1.0 200 OK\r\n\r\nok"}, "", cHttpStopped, 401, 1, "denie"},
  };
  for (const Row& row : rows) {
    testsupport::TempDir dir;
    std::vector<std::string> entries;
    for (const std::string& reply : row.replies) entries.push_back(PlanEntry(reply, "keep"));
    ScriptedServer server(dir.Path(), Plan(entries));
    ASSERT_TRUE(server.Ok());
    AuthenticationHandler authentication("", "", row.user, "sp", "", 0);
    int status = 0;
    EXPECT_EQ(GetHttp(server.URL("/").c_str(), dir.File("r").c_str(), "", nullptr, 0, status, nullptr, authentication),
              row.result);
    EXPECT_EQ(status, row.status);
    EXPECT_EQ(server.Request(row.requests - 1).find("Authorization: Basic c3U6c3A=\r\n") != std::string::npos,
              row.requests == 2);
    EXPECT_TRUE(server.Request(row.requests).empty());
    EXPECT_EQ(testsupport::ReadFile(dir.File("r")), row.body);
  }
}

TEST(GetPostHttp, ProxyChallengeIsAnsweredAndItsValueCached) {
  testsupport::TempDir dir;
  const std::string challenge =
      "HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"proxy\"\r\n"
      "Content-Length: 0\r\n\r\n";
  ScriptedServer proxy(dir.Path(), Plan({PlanEntry(challenge, "keep"), PlanEntry("HTTP/1.0 200 OK\r\n\r\nA"),
                                         PlanEntry("HTTP/1.0 200 OK\r\n\r\nB"),
                                         PlanEntry("HTTP/1.0 404 Not Found\r\n\r\nC"), PlanEntry(challenge)}));
  ASSERT_TRUE(proxy.Ok());
  AuthenticationHandler authentication("ab", "cd", "", "", "127.0.0.1", proxy.Port());
  int status = 0;
  const char* url = "http://127.0.0.2:9/file";
  ASSERT_EQ(GetHttp(url, dir.File("r").c_str(), "", nullptr, 0, status, nullptr, authentication), cHttpOk);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(proxy.Request(0).find("Proxy-Authorization"), std::string::npos);
  EXPECT_NE(proxy.Request(1).find("\r\nProxy-Authorization: Basic YWI6Y2Q=\r\n"), std::string::npos);
  EXPECT_STREQ(authentication.m_proxyAuthorization.Text(), "Basic YWI6Y2Q=");

  // The next request sends the cached value at once; a non-200 end drops it.
  ASSERT_EQ(GetHttp(url, dir.File("r").c_str(), "", nullptr, 0, status, nullptr, authentication), cHttpOk);
  EXPECT_NE(proxy.Request(2).find("\r\nProxy-Authorization: Basic YWI6Y2Q=\r\n"), std::string::npos);
  ASSERT_EQ(GetHttp(url, dir.File("r").c_str(), "", nullptr, 0, status, nullptr, authentication), cHttpOk);
  EXPECT_EQ(status, 404);
  EXPECT_STREQ(authentication.m_proxyAuthorization.Text(), "");

  // No status text of the transport shows the password.
  HeaderHandler handler("Klonda KLDClient");
  int unused = 0;
  AuthenticationHandler secret("ab", "Pr0xy-Secret", "", "", "127.0.0.1", proxy.Port());
  const TransportStatus got = Transport::GetURL(URL(ConstData("http://127.0.0.2:9/x")), FileLocation(dir.File("r").c_str()),
                                                unused, handler, secret, nullptr, nullptr, nullptr);
  EXPECT_EQ(std::string(got.GetText().Text()).find("Pr0xy-Secret"), std::string::npos);
}

TEST(GetPostHttp, URLsAreCheckedBeforeAnyConnection) {
  AuthenticationHandler authentication;
  NeverStop never;
  int status = 0;
  struct Row {
    const char* url;
    int result;
  };
  const std::vector<Row> rows = {
      {nullptr, cHttpBadURL},         {"", cHttpBadURL},
      {"https://127.0.0.1/", cHttpNotHttp}, {"HTTP://127.0.0.1/", cHttpNotHttp},
      {"http://127.0.0.1/a\r\nX: y", cHttpBadURL}, {"http://127.0.0.1\n/a", cHttpBadURL},
      {"http:///nohost", cHttpNoWorker},
  };
  for (const Row& row : rows)
    EXPECT_EQ(GetHttp(row.url, "", "", nullptr, 0, status, 1, never, authentication), row.result)
        << (row.url ? row.url : "null");
  const std::string longURL = "http://127.0.0.1/" + std::string(3990, 'a');
  EXPECT_EQ(GetHttp(longURL.c_str(), "", "", nullptr, 0, status, 1, never, authentication), cHttpBadURL);
  testsupport::TempDir dir;
  testsupport::WriteFile(dir.File("data"), "x");
  EXPECT_EQ(PostHttp("http:///nohost", dir.File("data").c_str(), "", "", nullptr, 0, status, 1, never, authentication),
            cHttpNoPostWorker);
}

TEST(HttpConnection, SplitsURLs) {
  using httpconnection::Split;
  using httpconnection::SplitResult;
  using httpconnection::SplitURL;
  struct Row {
    const char* url;
    const char* host;
    std::uint16_t port;
    const char* path;
  };
  const std::uint16_t http = httpconnection::DefaultHttpPort();
  const std::vector<Row> rows = {
      {"http://relay", "relay", http, "/"},
      {"http://relay:8080", "relay", 8080, "/"},
      {"http://relay:0/x", "relay", http, "/x"},
      {"http://relay:65536/x", "relay", http, "/x"},
      {"http://relay:65535/x?q#f", "relay", 65535, "/x?q#f"},
      {"http://relay/a:1/b", "relay", http, "/a:1/b"},
  };
  for (const Row& row : rows) {
    SplitURL parts;
    ASSERT_EQ(Split(row.url, std::strlen(row.url), parts), SplitResult::Ok) << row.url;
    EXPECT_EQ(parts.host, row.host);
    EXPECT_EQ(parts.port, row.port) << row.url;
    EXPECT_EQ(parts.path, row.path);
  }
  SplitURL parts;
  const std::string withNul("http://relay/a\0b", 16);
  EXPECT_EQ(Split(withNul.data(), withNul.size(), parts), SplitResult::BadURL);
}

}  // namespace
