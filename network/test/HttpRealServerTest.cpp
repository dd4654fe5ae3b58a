// The HTTP clients against Debian's nginx and tinyproxy, each started by the
// test on loopback addresses, with curl fetching the same URLs as the judge.
// The server sits on 127.0.0.2, because requests for 127.0.0.1 bypass the
// proxy by design.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "GetPostHttp.h"
#include "HttpGet.h"
#include "HttpTestPeers.h"
#include "Sha1Receiver.h"
#include "TestSupport.h"

namespace {

// Used twice with the same meaning: head's M suffix and the shift by 20 further down both stand
// for 1048576 bytes, so the file holds 200 << 20 = 209715200 bytes.
constexpr std::uint64_t kMegabytes = 200;

bool Installed(const char* path) { return ::access(path, X_OK) == 0; }

// Gives each test its own folder, web root and nginx. Members are destroyed in reverse order, so
// m_dir must stay declared before m_nginx: the server is then stopped while the folder with its
// configuration and logs still exists.
class RealServer : public ::testing::Test {
protected:
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, which is why the tests use m_nginx
    // without checking it.
    ASSERT_TRUE(Installed("/usr/sbin/nginx") && Installed("/usr/bin/tinyproxy") && Installed("/usr/bin/curl"))
        << "nginx, tinyproxy or curl missing: run scripts/setup";
    ::mkdir(m_dir.File("www").c_str(), 0700);
    ASSERT_TRUE(httptest::MakeRandomFile(m_dir.File("www/big.bin"), kMegabytes));
    testsupport::WriteFile(m_dir.File("www/small.txt"), "small file\n");
    // The constructor returns once the port accepts connections or its tries are used up, so no
    // test has to wait for the server. After a failure the port is 0 and Ok() is false.
    m_nginx.reset(new httptest::Nginx(m_dir.Path(), m_dir.File("www"), "127.0.0.2"));
    ASSERT_TRUE(m_nginx->Ok()) << testsupport::ReadFile(m_dir.File("nginx/error.log"));
  }

  std::string URL(const std::string& path) const {
    return "http://127.0.0.2:" + std::to_string(m_nginx->Port()) + path;
  }

  testsupport::TempDir m_dir;
  std::unique_ptr<httptest::Nginx> m_nginx;
};

class NeverStop : public GetStopFunctor {};

// Keeps the status of every reply header it is shown.
class StatusRecorder : public HeaderHandler {
public:
  StatusRecorder() : HeaderHandler("Klonda KLDClient") {}
  void ProcessResponseHeader(const char* headers) override {
    // The base class goes first because m_httpStatus is read right after it. One entry is added
    // per header block, so a challenge and the answered retry leave two, such as 407 and 200.
    HeaderHandler::ProcessResponseHeader(headers);
    m_statuses.push_back(m_httpStatus);
  }
  std::vector<int> m_statuses;
};

// Streams the body into a SHA-1 and counts the requests it sent.
class Sha1Handler : public HttpHandlerBase {
public:
  explicit Sha1Handler(std::string url) : m_url(std::move(url)) {}
  Stringy GetUrl() override { return Stringy(m_url.c_str()); }
  void ProcessRequestHeader(Stringy&) override {}
  void ProcessResponseHeader(const char*) override {}
  void SetHttpStatus(int status) override { m_status = status; }
  void SetContentLength(std::uint64_t) override {}
  void SetHeadersReceived() override {}
  void ReceiveStart() override { m_sha1.Start(); }
  void Receive(const char* bytes, unsigned long count) override { m_sha1.Receive(bytes, count); }
  void ReceiveEnd() override { m_sha1.ReceiveEnd(); }
  void ProgressSetMessage(const char* text) override {
    // A request is recognised by this exact progress text. If the client worded it differently,
    // the count would stay 0 and the checks on m_requests would fail.
    if (std::string(text) == "Sending request") ++m_requests;
  }
  void GetStop() override {}
  std::string Digest() const {
    // The whole array becomes the string, with no search for a terminator. The tests compare it
    // with sha1sum's text, so it has to hold exactly the 40 hex digits.
    Sha1Value value;
    m_sha1.GetSha1Value(value);
    return std::string(value, sizeof value);
  }

  std::string m_url;
  Sha1Receiver m_sha1;
  int m_status = 0;
  int m_requests = 0;
};

TEST_F(RealServer, DirectDownloadMatchesCurl) {
  const std::string expected = httptest::Sha1OfCurl(URL("/big.bin"));
  // Checks the judge before the client: if curl failed, sha1sum would still hash whatever had
  // arrived, perhaps nothing, and print a well-formed digest.
  ASSERT_EQ(expected, httptest::Sha1OfFile(m_dir.File("www/big.bin")));
  AuthenticationHandler authentication;
  NeverStop never;
  StatusRecorder handler;
  int status = 0;
  ASSERT_EQ(GetHttpWithProgress(URL("/big.bin").c_str(), authentication, m_dir.File("got.bin").c_str(), handler, status,
                                30, nullptr, nullptr, never),
            cHttpOk);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(handler.m_contentLength, kMegabytes << 20);
  EXPECT_EQ(httptest::Sha1OfFile(m_dir.File("got.bin")), expected);
  ::unlink(m_dir.File("got.bin").c_str());

  Sha1Handler streamed(URL("/big.bin"));
  // TimeInterval counts microseconds, so this is 30 seconds.
  HttpGet(streamed, authentication, TimeInterval(30 * 1000000LL));
  EXPECT_EQ(streamed.m_status, 200);
  EXPECT_EQ(streamed.Digest(), expected);

  // A missing file is a completed exchange with nginx's 404.
  EXPECT_EQ(GetHttp(URL("/none").c_str(), m_dir.File("404").c_str(), "", nullptr, 0, status, 30, never,
                    authentication),
            cHttpOk);
  EXPECT_EQ(status, 404);
}

TEST_F(RealServer, ProxiedDownloadMatchesCurl) {
  httptest::TinyProxy proxy(m_dir.Path(), "", "");
  ASSERT_TRUE(proxy.Ok()) << testsupport::ReadFile(m_dir.File("tinyproxy.stderr"));
  const std::string proxyURL = "http://127.0.0.1:" + std::to_string(proxy.Port());
  // curl takes the same route as the client, so the next check also shows that tinyproxy passes
  // the file on unchanged.
  const std::string expected = httptest::Sha1OfCurl(URL("/big.bin"), proxyURL);
  ASSERT_EQ(expected, httptest::Sha1OfFile(m_dir.File("www/big.bin")));
  // The first two strings are the proxy's user and password, empty here because this proxy asks
  // for none; the last two arguments say where it listens.
  AuthenticationHandler authentication("", "", "", "", "127.0.0.1", proxy.Port());
  NeverStop never;
  int status = 0;
  ASSERT_EQ(GetHttp(URL("/big.bin").c_str(), m_dir.File("got.bin").c_str(), "", nullptr, 0, status, 30, never,
                    authentication),
            cHttpOk);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(httptest::Sha1OfFile(m_dir.File("got.bin")), expected);
  // Without a 407 there is no challenge to answer, so no credentials may have been stored. The
  // same is checked again after the streaming GET.
  EXPECT_STREQ(authentication.m_proxyAuthorization.Text(), "");

  Sha1Handler streamed(URL("/big.bin"));
  HttpGet(streamed, authentication, TimeInterval(30 * 1000000LL));
  EXPECT_EQ(streamed.m_status, 200);
  EXPECT_EQ(streamed.m_requests, 1);
  EXPECT_EQ(streamed.Digest(), expected);
  EXPECT_STREQ(authentication.m_proxyAuthorization.Text(), "");
}

TEST_F(RealServer, AuthenticatingProxy) {
  httptest::TinyProxy proxy(m_dir.Path(), "ab", "cd");
  ASSERT_TRUE(proxy.Ok()) << testsupport::ReadFile(m_dir.File("tinyproxy.stderr"));
  const std::string proxyURL = "http://127.0.0.1:" + std::to_string(proxy.Port());

  // The proxy refuses the value without base64's padding (as bad
  // credentials, 401) and takes the standard one.
  const std::string probe = "curl -s -o /dev/null -w '%{http_code}' -x '" + proxyURL + "' --noproxy '' -H ";
  // The credentials "ab:cd" are 5 bytes, or 40 bits: six groups of 6 bits and one partial group
  // give 7 characters, and one "=" fills them up to 8. Here that last character is left out.
  EXPECT_EQ(testsupport::RunCommand(probe + "'Proxy-Authorization: Basic YWI6Y2Q' '" + URL("/small.txt") + "'").out,
            "401");
  EXPECT_EQ(testsupport::RunCommand(probe + "'Proxy-Authorization: Basic YWI6Y2Q=' '" + URL("/small.txt") + "'").out,
            "200");

  const std::string expected = httptest::Sha1OfCurl(URL("/big.bin"), proxyURL, "ab:cd");
  ASSERT_EQ(expected, httptest::Sha1OfFile(m_dir.File("www/big.bin")));
  AuthenticationHandler authentication("ab", "cd", "", "", "127.0.0.1", proxy.Port());
  NeverStop never;
  int status = 0;
  StatusRecorder first;
  ASSERT_EQ(GetHttpWithProgress(URL("/big.bin").c_str(), authentication, m_dir.File("got.bin").c_str(), first, status,
                                30, nullptr, nullptr, never),
            cHttpOk);
  // The first request goes out without credentials and draws the 407; the second carries them and
  // gets the file.
  EXPECT_EQ(first.m_statuses, (std::vector<int>{407, 200}));
  EXPECT_EQ(httptest::Sha1OfFile(m_dir.File("got.bin")), expected);
  EXPECT_STREQ(authentication.m_proxyAuthorization.Text(), "Basic YWI6Y2Q=");

  // The cached value goes with the first request of the next transfer.
  StatusRecorder second;
  ASSERT_EQ(GetHttpWithProgress(URL("/small.txt").c_str(), authentication, m_dir.File("small").c_str(), second, status,
                                30, nullptr, nullptr, never),
            cHttpOk);
  EXPECT_EQ(second.m_statuses, (std::vector<int>{200}));
  EXPECT_EQ(testsupport::ReadFile(m_dir.File("small")), "small file\n");

  // Wrong credentials: one answer, which the proxy refuses with a 401 that
  // no server credentials can answer.
  AuthenticationHandler wrong("ab", "wrong", "", "", "127.0.0.1", proxy.Port());
  // A separate handler object keeps the wrong password away from the value cached in
  // authentication.
  StatusRecorder refused;
  EXPECT_EQ(GetHttpWithProgress(URL("/small.txt").c_str(), wrong, "", refused, status, 30, nullptr, nullptr, never),
            cHttpStopped);
  EXPECT_EQ(refused.m_statuses, (std::vector<int>{407, 401}));

  Sha1Handler streamed(URL("/big.bin"));
  // A new handler has nothing cached, so the streaming GET must go through the challenge itself:
  // two requests, where the proxy without a password needed one.
  AuthenticationHandler fresh("ab", "cd", "", "", "127.0.0.1", proxy.Port());
  HttpGet(streamed, fresh, TimeInterval(30 * 1000000LL));
  EXPECT_EQ(streamed.m_status, 200);
  EXPECT_EQ(streamed.m_requests, 2);
  EXPECT_EQ(streamed.Digest(), expected);
  EXPECT_STREQ(fresh.m_proxyAuthorization.Text(), "Basic YWI6Y2Q=");

  // The streaming GET sends the cached value first too: the proxy lets the
  // one request through, with no 407 in between.
  Sha1Handler cached(URL("/small.txt"));
  HttpGet(cached, fresh, TimeInterval(30 * 1000000LL));
  EXPECT_EQ(cached.m_status, 200);
  EXPECT_EQ(cached.m_requests, 1);
  // The small file is hashed from disk, so a proxy error page received in its place would show up
  // as a different digest.
  EXPECT_EQ(cached.Digest(), httptest::Sha1OfFile(m_dir.File("www/small.txt")));
}

}  // namespace
