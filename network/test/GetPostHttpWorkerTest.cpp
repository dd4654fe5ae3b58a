// The request client's worker: the POST body against its data file, the
// name lookup (held and failed through the lookup seam) and exceptions that
// leave a callback or the header handler.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "GetPostHttp.h"
#include "HttpTestPeers.h"
#include "TestSupport.h"
#include "Transport.h"

using httptest::Plan;
using httptest::PlanEntry;
using httptest::ScriptedServer;

namespace {

using Clock = std::chrono::steady_clock;

// A one-connection peer on 127.0.0.1 that keeps every byte it receives: it
// reads the request header and the body its Content-Length announces,
// answers an empty 200 once the whole body is there, and then reads on until
// the client closes, so that bytes beyond the announced body are kept too.
class RecordingPeer {
public:
  RecordingPeer() {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 1) != 0 || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { Serve(); });
  }
  ~RecordingPeer() {
    if (m_thread.joinable()) {
      ::shutdown(m_listener, SHUT_RDWR);
      m_thread.join();
    }
    ::close(m_listener);
  }
  std::uint16_t Port() const { return m_port; }
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/up"; }
  // Whether the connection ended by the client's close (not by the limit).
  bool ClosedByClient() {
    if (m_thread.joinable()) m_thread.join();
    return m_closedByClient;
  }
  // Everything received, once the client has closed.
  std::string Received() {
    if (m_thread.joinable()) m_thread.join();
    return m_received;
  }
  // The part after the request header.
  std::string Body() {
    const std::string all = Received();
    const std::size_t end = all.find("\r\n\r\n");
    return end == std::string::npos ? "" : all.substr(end + 4);
  }

private:
  void Serve() {
    const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) return;
    // A client that never closes fails the test instead of hanging it.
    timeval limit{30, 0};
    ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    bool answered = false;
    char buffer[65536];
    for (;;) {
      const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
      m_closedByClient = got == 0;
      if (got <= 0) break;
      m_received.append(buffer, static_cast<std::size_t>(got));
      const std::size_t end = m_received.find("\r\n\r\n");
      if (answered || end == std::string::npos) continue;
      std::size_t announced = 0;
      const std::size_t at = m_received.find("Content-Length: ");
      if (at != std::string::npos && at < end) announced = std::stoul(m_received.substr(at + 16));
      if (m_received.size() - end - 4 < announced) continue;
      const char reply[] = "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n";
      ::send(connection, reply, sizeof reply - 1, MSG_NOSIGNAL);
      answered = true;
    }
    ::close(connection);
  }

  int m_listener = -1;
  std::uint16_t m_port = 0;
  std::thread m_thread;
  std::string m_received;
  bool m_closedByClient = false;
};

class NeverStop : public GetStopFunctor {};

// What the first progress call does to the data file, or answers.
enum class OnFirstPiece { Nothing, Grow, Shrink, Refuse };

std::string g_dataPath;
OnFirstPiece g_onFirstPiece = OnFirstPiece::Nothing;
std::vector<unsigned long> g_progress;
std::vector<std::string> g_texts;

bool RecordProgress(unsigned long bytes) {
  g_progress.push_back(bytes);
  if (g_progress.size() > 1) return true;
  switch (g_onFirstPiece) {
    case OnFirstPiece::Nothing: break;
    case OnFirstPiece::Grow: {
      const int file = ::open(g_dataPath.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      const std::string more(8000, 'G');
      EXPECT_EQ(::write(file, more.data(), more.size()), static_cast<ssize_t>(more.size()));
      ::close(file);
      break;
    }
    case OnFirstPiece::Shrink: EXPECT_EQ(::truncate(g_dataPath.c_str(), 100), 0); break;
    case OnFirstPiece::Refuse: return false;
  }
  return true;
}

bool RecordText(const char* text) {
  g_texts.push_back(text);
  return true;
}

// The body is sent in pieces of the file as read so far, each announced to
// the progress callback before it goes, and never more than the
// Content-Length the request announced.
TEST(GetPostHttpWorker, PostBodyIsTheAnnouncedLengthOfTheFile) {
  struct Row {
    const char* name;
    std::size_t fileSize;
    OnFirstPiece onFirstPiece;
    int result;
    std::vector<unsigned long> progress;
    std::size_t bodyBytes;  // the file's first bytes that reach the peer
  };
  const std::vector<Row> rows = {
      {"whole pieces and a rest", 10000, OnFirstPiece::Nothing, cHttpOk, {4096, 8192, 10000}, 10000},
      {"one exact piece", 4096, OnFirstPiece::Nothing, cHttpOk, {4096}, 4096},
      {"an empty file", 0, OnFirstPiece::Nothing, cHttpOk, {}, 0},
      {"a file that grows", 5000, OnFirstPiece::Grow, cHttpOk, {4096, 5000}, 5000},
      {"a file that shrinks", 10000, OnFirstPiece::Shrink, cHttpSend, {4096}, 4096},
      {"a refused first piece", 10000, OnFirstPiece::Refuse, cHttpStopped, {4096}, 0},
  };
  for (const Row& row : rows) {
    testsupport::TempDir dir;
    RecordingPeer peer;
    ASSERT_NE(peer.Port(), 0);
    g_dataPath = dir.File("data");
    const std::string original = testsupport::RandomBytes(row.fileSize, 7);
    testsupport::WriteFile(g_dataPath, original);
    g_onFirstPiece = row.onFirstPiece;
    g_progress.clear();
    g_texts.clear();
    AuthenticationHandler authentication;
    HeaderHandler handler("Klonda KLDClient");
    NeverStop never;
    int status = 0;
    EXPECT_EQ(PostHttpWithProgress(peer.URL().c_str(), authentication, g_dataPath.c_str(), "", handler, status, 20,
                                   &RecordProgress, &RecordText, never),
              row.result)
        << row.name;
    EXPECT_EQ(g_progress, row.progress) << row.name;
    std::vector<std::string> texts = {"Looking up server", "Connecting to server", "Sending request"};
    texts.insert(texts.end(), row.progress.size(), "Sending data");
    if (row.result == cHttpOk) texts.push_back("Waiting for response");
    EXPECT_EQ(g_texts, texts) << row.name;
    const std::string received = peer.Received();
    EXPECT_NE(received.find("\r\nContent-Length: " + std::to_string(row.fileSize) + "\r\n"), std::string::npos)
        << row.name;
    EXPECT_EQ(peer.Body(), original.substr(0, row.bodyBytes)) << row.name;
  }
}

// Stops once the given number of seconds have passed: a bound for a test
// whose fault would otherwise hang it.
class StopAfter : public GetStopFunctor {
public:
  explicit StopAfter(int seconds) : m_when(Clock::now() + std::chrono::seconds(seconds)) {}
  bool CheckStop() override { return Clock::now() >= m_when; }
  bool HasStopTest() override { return true; }

private:
  Clock::time_point m_when;
};

// Only a regular file is sent; a FIFO, whose open would wait for a writer,
// is refused at once like a missing file.
TEST(GetPostHttpWorker, DataFilesThatAreNotRegularFilesAreRefused) {
  testsupport::TempDir dir;
  ScriptedServer server(dir.Path(), Plan({PlanEntry("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n")}));
  ASSERT_TRUE(server.Ok());
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = dir.File("folder");
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  AuthenticationHandler authentication;
  for (const std::string& path : {fifo, folder, std::string("/dev/null")}) {
    StopAfter bound(10);
    int status = -7;
    EXPECT_EQ(PostHttp(server.URL("/up").c_str(), path.c_str(), "", "", nullptr, 0, status, 10, bound, authentication),
              cHttpNoPostWorker)
        << path;
    EXPECT_EQ(status, -7) << path;
  }
  // A worker left waiting in the FIFO's open is let go.
  const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (writer >= 0) ::close(writer);
  EXPECT_TRUE(server.Request(0).empty());
}

// A lookup the test holds until it lets it go, or fails.
std::mutex g_lookupMutex;
std::condition_variable g_lookupChanged;
bool g_lookupEntered = false;
bool g_lookupReleased = false;
bool g_lookupReturned = false;

bool HeldLookup(const char*, in_addr& address) {
  std::unique_lock<std::mutex> hold(g_lookupMutex);
  g_lookupEntered = true;
  g_lookupChanged.notify_all();
  g_lookupChanged.wait(hold, [] { return g_lookupReleased; });
  g_lookupReturned = true;
  g_lookupChanged.notify_all();
  address.s_addr = htonl(INADDR_LOOPBACK);
  return true;
}

bool FailedLookup(const char*, in_addr&) { return false; }

class StopOnceLookupEntered : public GetStopFunctor {
public:
  bool CheckStop() override {
    std::lock_guard<std::mutex> hold(g_lookupMutex);
    return g_lookupEntered;
  }
  bool HasStopTest() override { return true; }
};

struct ResolverScope {
  explicit ResolverScope(GetPostResolver resolver) { SetGetPostResolver(resolver); }
  ~ResolverScope() { SetGetPostResolver(nullptr); }
};

TEST(GetPostHttpWorker, AStopDuringTheLookupReturnsWhileTheLookupIsHeld) {
  testsupport::TempDir dir;
  ScriptedServer server(dir.Path(), Plan({PlanEntry("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n")}));
  ASSERT_TRUE(server.Ok());
  const std::string url = "http://relay.invalid:" + std::to_string(server.Port()) + "/";
  ResolverScope scope(&HeldLookup);
  {
    std::lock_guard<std::mutex> hold(g_lookupMutex);
    g_lookupEntered = g_lookupReleased = g_lookupReturned = false;
  }
  AuthenticationHandler authentication;
  StopOnceLookupEntered stop;
  int status = -7;
  EXPECT_EQ(GetHttp(url.c_str(), "", "", nullptr, 0, status, 10, stop, authentication), cHttpStopped);
  EXPECT_EQ(status, -7);
  {
    std::unique_lock<std::mutex> hold(g_lookupMutex);
    EXPECT_TRUE(g_lookupEntered);
    EXPECT_FALSE(g_lookupReturned);
    g_lookupReleased = true;
    g_lookupChanged.notify_all();
    ASSERT_TRUE(g_lookupChanged.wait_for(hold, std::chrono::seconds(30), [] { return g_lookupReturned; }));
  }
  // The abandoned worker ends without connecting: give it the chance to err.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(server.Request(0).empty());
}

// The connection is closed once the request is over, by whichever thread:
// the peer sees the end, and no descriptor stays behind.
TEST(GetPostHttpWorker, EveryRequestClosesItsConnection) {
  for (bool post : {false, true}) {
    SCOPED_TRACE(post ? "POST" : "GET");
    testsupport::TempDir dir;
    testsupport::WriteFile(dir.File("data"), "payload");
    RecordingPeer peer;
    ASSERT_NE(peer.Port(), 0);
    AuthenticationHandler authentication;
    NeverStop never;
    int status = 0;
    const int result = post ? PostHttp(peer.URL().c_str(), dir.File("data").c_str(), "", "", nullptr, 0, status, 10,
                                       never, authentication)
                            : GetHttp(peer.URL().c_str(), "", "", nullptr, 0, status, 10, never, authentication);
    EXPECT_EQ(result, cHttpOk);
    EXPECT_EQ(status, 200);
    EXPECT_TRUE(peer.ClosedByClient());
  }
}

TEST(GetPostHttpWorker, AFailedLookupIsReported) {
  testsupport::TempDir dir;
  testsupport::WriteFile(dir.File("data"), "x");
  ResolverScope scope(&FailedLookup);
  AuthenticationHandler authentication;
  NeverStop never;
  int status = 0;
  EXPECT_EQ(GetHttp("http://relay.invalid/", "", "", nullptr, 0, status, 10, never, authentication), cHttpResolve);
  EXPECT_EQ(PostHttp("http://relay.invalid/", dir.File("data").c_str(), "", "", nullptr, 0, status, 10, never,
                     authentication),
            cHttpResolve);
  // Through a proxy, the proxy's name is the one looked up.
  AuthenticationHandler proxied("", "", "", "", "proxy.invalid", 3128);
  EXPECT_EQ(GetHttp("http://127.0.0.2/", "", "", nullptr, 0, status, 10, never, proxied), cHttpResolve);
}

// Exceptions that leave the caller's code on the worker thread.
enum class Thrower { RequestHeader, ResponseHeader, StatusText, Progress };
Thrower g_thrower;

class ThrowingHandler : public HeaderHandler {
public:
  ThrowingHandler() : HeaderHandler("Klonda KLDClient") {}
  void ProcessRequestHeader(Stringy& request) override {
    if (g_thrower == Thrower::RequestHeader) throw std::bad_alloc();
    HeaderHandler::ProcessRequestHeader(request);
  }
  void ProcessResponseHeader(const char* headers) override {
    if (g_thrower == Thrower::ResponseHeader) throw std::runtime_error("handler");
    HeaderHandler::ProcessResponseHeader(headers);
  }
};

bool ThrowingText(const char* text) {
  if (g_thrower == Thrower::StatusText && std::string(text) == "Sending request") throw 7;
  return true;
}

bool ThrowingProgress(unsigned long) {
  if (g_thrower == Thrower::Progress) throw std::logic_error("progress");
  return true;
}

TEST(GetPostHttpWorker, ExceptionsFromCallerCodeEndTheRequestWithTheWorkerCode) {
  testsupport::TempDir dir;
  ScriptedServer server(dir.Path(), Plan({PlanEntry("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok")}));
  ASSERT_TRUE(server.Ok());
  testsupport::WriteFile(dir.File("data"), "payload");
  AuthenticationHandler authentication;
  NeverStop never;
  for (Thrower thrower : {Thrower::RequestHeader, Thrower::ResponseHeader, Thrower::StatusText, Thrower::Progress}) {
    g_thrower = thrower;
    for (bool post : {false, true}) {
      ThrowingHandler handler;
      int status = 0;
      const std::string url = server.URL("/t");
      const int result =
          post ? PostHttpWithProgress(url.c_str(), authentication, dir.File("data").c_str(), dir.File("r").c_str(),
                                      handler, status, 10, &ThrowingProgress, &ThrowingText, never)
               : GetHttpWithProgress(url.c_str(), authentication, dir.File("r").c_str(), handler, status, 10,
                                     &ThrowingProgress, &ThrowingText, never);
      EXPECT_EQ(result, cHttpWorkerException) << static_cast<int>(thrower) << " post " << post;
    }
  }
  // The transport reports it as it reports its own caught exceptions.
  g_thrower = Thrower::ResponseHeader;
  ThrowingHandler handler;
  int unused = 0;
  const TransportStatus got = Transport::GetURL(URL(ConstData(server.URL("/t"))), FileLocation(dir.File("r").c_str()),
                                                unused, handler, authentication, nullptr, nullptr, nullptr);
  EXPECT_EQ(got.GetCode(), TransportStatus::eUnknownFailure13);
  EXPECT_STREQ(got.TransportStatusHelperText().Text(), "winsock error -23");
}

}  // namespace
