// The POSTs of one upload through a KeptConnection, against a loopback
// server of this test that reads requests one after another on each
// connection and, by its mode, keeps the connection, closes it after each
// reply (saying so or not), or takes one request per connection and closes
// the next one unanswered.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AuthenticationHandler.h"
#include "GetPostHttp.h"
#include "KeptConnection.h"
#include "TestSupport.h"

namespace {

// The first four modes send a Content-Length. With NoLength only the end of the connection marks
// the end of the body, so that connection cannot be used again.
enum class Mode { Keep, CloseSaying, CloseSilently, OnePerConnection, NoLength };

// One thread accepts and each connection gets a thread of its own, which records request bodies in
// m_bodies under the mutex. The destructor joins them all, and in Keep mode such a thread ends
// only when the client closes. Both tests therefore declare the KeptConnection after the Server,
// so that it is destroyed first.
class Server {
public:
  explicit Server(Mode mode) : m_mode(mode) {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof where;
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0 && ::listen(m_listener, 16) == 0 &&
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&where), &length) == 0)
      m_port = ntohs(where.sin_port);
    // Started last, when the socket is listening and the port is known. The members declared after
    // m_accepter are initialised by then, so the thread may use them.
    m_accepter = std::thread([this] { Accept(); });
  }
  ~Server() {
    ::shutdown(m_listener, SHUT_RDWR);
    // The accepting thread is the one that adds to m_connections, so it must have ended before the
    // loop goes through them.
    m_accepter.join();
    for (std::thread& t : m_connections) t.join();
    ::close(m_listener);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/cgi-bin/up?range=0,9,10"; }
  std::vector<std::string> Bodies() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_bodies;
  }
  int Accepted() const { return m_accepted.load(); }

private:
  void Accept() {
    for (;;) {
      const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
      // The shutdown in the destructor makes accept4 fail, which ends the thread; other errors end
      // it as well.
      if (fd < 0) return;
      ++m_accepted;
      m_connections.emplace_back([this, fd] { Serve(fd); });
    }
  }
  // One request's header and body; false at the end of the connection.
  static bool ReadRequest(int fd, std::string& pending, std::string& body) {
    std::size_t end;
    while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
      char piece[4096];
      const ssize_t n = ::recv(fd, piece, sizeof piece, 0);
      if (n <= 0) return false;
      // One read may bring more than the header, so pending keeps the surplus for the body and,
      // across calls, for the next request.
      pending.append(piece, static_cast<std::size_t>(n));
    }
    const std::string head = pending.substr(0, end);
    pending.erase(0, end + 4);
    std::size_t length = 0;
    const std::size_t at = head.find("Content-Length: ");
    // The searched text is 16 characters long, so the number starts there. Without that header the
    // length stays 0 and the body is empty.
    if (at != std::string::npos) length = std::strtoul(head.c_str() + at + 16, nullptr, 10);
    while (pending.size() < length) {
      char piece[4096];
      const ssize_t n = ::recv(fd, piece, sizeof piece, 0);
      if (n <= 0) return false;
      pending.append(piece, static_cast<std::size_t>(n));
    }
    body = pending.substr(0, length);
    pending.erase(0, length);
    return true;
  }
  void Serve(int fd) {
    std::string pending, body;
    for (int served = 0; ReadRequest(fd, pending, body); ++served) {
      // This request has been read in full but is not recorded, so the list of bodies shows each
      // chunk once if the client sends it again on a new connection.
      if (m_mode == Mode::OnePerConnection && served == 1) break;  // the second request: closed unanswered
      {
        // Recorded before the reply goes out, so a body is in the list by the time the client's
        // Post returns.
        std::lock_guard<std::mutex> hold(m_mutex);
        m_bodies.push_back(body);
      }
      std::string reply = "HTTP/1.1 200 OK\r\nx-kld-upload-result: Success=10,0,0\r\n";
      if (m_mode == Mode::CloseSaying) reply += "Connection: close\r\n";
      if (m_mode != Mode::NoLength) reply += "Content-Length: 2\r\n";
      reply += "\r\nok";
      // MSG_NOSIGNAL turns a connection closed by the client into an error here; otherwise SIGPIPE
      // would end the whole test program.
      if (::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) break;
      if (m_mode == Mode::CloseSaying || m_mode == Mode::CloseSilently || m_mode == Mode::NoLength) break;
    }
    ::close(fd);
  }

  Mode m_mode;
  int m_listener = -1;
  std::uint16_t m_port = 0;
  std::thread m_accepter;
  std::vector<std::thread> m_connections;
  std::atomic<int> m_accepted{0};
  std::mutex m_mutex;
  std::vector<std::string> m_bodies;
};

TEST(KeptConnectionTest, ChunksGoOnOneConnectionWhileTheServerKeepsIt) {
  // Five chunks need one connection if it is kept and five if each reply ends it. With
  // OnePerConnection, chunk 1 goes unanswered on the first connection and is repeated on the
  // second, and so on up to the fifth.
  const struct {
    const char* what;
    Mode mode;
    std::uint32_t connections;
  } cases[] = {
      {"kept open", Mode::Keep, 1},
      {"closed with Connection: close", Mode::CloseSaying, 5},
      {"closed without a word", Mode::CloseSilently, 5},
      {"closed unanswered on the next request", Mode::OnePerConnection, 5},
      {"a reply without a length", Mode::NoLength, 5},
  };
  testsupport::TempDir folder;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Server server(c.mode);
    KeptConnection connection;
    AuthenticationHandler authentication;
    std::vector<std::string> sent;
    for (int i = 0; i < 5; ++i) {
      // Sizes run from 7 to 4007 bytes and each text has its number, so a lost, repeated or
      // reordered chunk shows in the comparison of the bodies.
      sent.push_back("chunk " + std::to_string(i) + std::string(static_cast<std::size_t>(1000 * i), 'x'));
      testsupport::WriteFile(folder.File("chunk"), sent.back());
      char value[1024] = {};
      int status = 0;
      EXPECT_EQ(connection.Post(server.Url().c_str(), folder.File("chunk").c_str(), "", "x-kld-upload-result:", value,
                                sizeof value, status, authentication, nullptr),
                cHttpOk)
          << i;
      EXPECT_EQ(status, 200) << i;
      EXPECT_STREQ(value, "success=10,0,0") << i;  // the header block is lower-cased
    }
    EXPECT_EQ(connection.Connections(), c.connections);
    EXPECT_EQ(server.Bodies(), sent);
  }
}

// A stop ends the request and its connection; the next request opens a new
// one on the same worker.
TEST(KeptConnectionTest, AStopEndsTheConnectionAndTheNextRequestOpensAnother) {
  testsupport::TempDir folder;
  Server server(Mode::Keep);
  KeptConnection connection;
  AuthenticationHandler authentication;
  testsupport::WriteFile(folder.File("chunk"), "data");
  char value[64];
  int status = 0;
  // Static, so that the lambdas can read it without a capture.
  static std::atomic<bool> stop{true};
  // The initialiser runs only once, so when gtest repeats the test, this line undoes the false
  // left by the previous run.
  stop = true;
  EXPECT_EQ(connection.Post(server.Url().c_str(), folder.File("chunk").c_str(), "", "x-kld-upload-result:", value,
                            sizeof value, status, authentication, [] { return stop.load(); }),
            cHttpStopped);
  stop = false;
  EXPECT_EQ(connection.Post(server.Url().c_str(), folder.File("chunk").c_str(), "", "x-kld-upload-result:", value,
                            sizeof value, status, authentication, [] { return stop.load(); }),
            cHttpOk);
  EXPECT_EQ(connection.Post(server.Url().c_str(), folder.File("chunk").c_str(), "", "x-kld-upload-result:", value,
                            sizeof value, status, authentication, nullptr),
            cHttpOk);
  EXPECT_EQ(status, 200);
  // An upper bound, because the stopped request may end before or after it has opened a
  // connection.
  EXPECT_LE(connection.Connections(), 2u);
  // Only the last body is compared, since it is not settled whether the stopped request reached
  // the server.
  EXPECT_EQ(server.Bodies().back(), "data");
}

}  // namespace
