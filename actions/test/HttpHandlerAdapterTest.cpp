// The relay-service adapter: its frame reader, and whole jobs through the
// python3 stand-in of the service.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DownloadFailures.h"
#include "DownloadTestSupport.h"
#include "HttpHandlerAdapter.h"

using namespace downloadtest;
using testsupport::BigEndianWord;
using testsupport::RandomBytes;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// Stands in for the wrapped handler. The start, data, end and progress calls go into m_calls in
// order and the bytes into m_body; status, header and length calls leave no trace. Its own header
// line, Own:1, shows where the adapter places the wrapped handler's lines.
class Recorder : public HttpHandlerBase {
public:
  Stringy GetUrl() override { return Stringy(m_url.data(), static_cast<unsigned long>(m_url.size())); }
  void ProcessRequestHeader(Stringy& request) override { request += "Own:1\r\n"; }
  void ProcessResponseHeader(const char*) override {}
  void SetHttpStatus(int) override {}
  void SetContentLength(std::uint64_t) override {}
  void SetHeadersReceived() override {}
  void ReceiveStart() override { m_calls += "start;"; }
  void Receive(const char* bytes, unsigned long count) override {
    // The count is logged even when it is 0, so an empty data frame still shows up as "receive
    // 0;".
    m_calls += "receive " + std::to_string(count) + ";";
    m_body.append(bytes, count);
  }
  void ReceiveEnd() override { m_calls += "end;"; }
  void ProgressSetMessage(const char* text) override { m_calls += std::string("progress ") + text + ";"; }
  void GetStop() override {}

  std::string m_url = "http://example.test/file";
  std::string m_calls;
  std::string m_body;
};

// A frame is its type, then the payload length, both big-endian, then the payload itself.
std::string Frame(std::uint32_t type, const std::string& payload) {
  return BigEndianWord(type) + BigEndianWord(static_cast<std::uint32_t>(payload.size())) + payload;
}

// Feeds the stream in pieces of the given size (0: all at once).
void Feed(HttpHandlerAdapter& adapter, const std::string& stream, std::size_t piece) {
  // An empty stream leaves piece at 0, but then the loop below does not run, so it cannot spin.
  if (piece == 0) piece = stream.size();
  for (std::size_t at = 0; at < stream.size(); at += piece)
    adapter.Receive(stream.data() + at, static_cast<unsigned long>(std::min(piece, stream.size() - at)));
}

}  // namespace

TEST(HttpHandlerAdapter, FramesAreReassembledWhateverThePieces) {
  const std::string body = RandomBytes(70000, 5);
  // The explicit length 8 keeps the NUL inside "half\0way"; the progress text is expected to end
  // at it, as "half". Type 9 is unknown to the reader and must pass without a call.
  const std::string stream = Frame(0, "") + Frame(3, std::string("half\0way", 8)) + Frame(1, body.substr(0, 65536)) +
                             Frame(9, "skipped") + Frame(1, "") + Frame(1, body.substr(65536)) + Frame(2, "");
  // Each data frame gives one Receive with its whole payload, however the stream was cut: 70000
  // bytes arrive as 65536, 0 and 4464.
  const std::string calls = "start;progress half;receive 65536;receive 0;receive 4464;end;";
  // Pieces of 1, 3 and 5 bytes cut inside the header words, 4099 cuts across payloads and headers,
  // and 0 hands over the whole stream in one call.
  for (std::size_t piece : {std::size_t(0), std::size_t(1), std::size_t(3), std::size_t(5), std::size_t(8),
                            std::size_t(4099)}) {
    SCOPED_TRACE(piece);
    Recorder recorder;
    HttpHandlerAdapter adapter(recorder);
    Feed(adapter, stream, piece);
    EXPECT_EQ(recorder.m_calls, calls);
    EXPECT_EQ(recorder.m_body, body);
  }
}

TEST(HttpHandlerAdapter, ErrorFrames) {
  // The first stream announces 65537 bytes, one more than the largest frame of the test above, and
  // carries a single one; the refusal must not wait for the rest. The text of the type 5 frame
  // ends at its NUL, so "junk" is dropped.
  struct Case {
    std::string stream;
    std::string error;
  } cases[] = {
      {BigEndianWord(1) + BigEndianWord(65537) + "x", "bogus HttpHandlerAdapter bogus receive length (65537): giving up."},
      {Frame(4, "try later"), "retry try later"},
      {Frame(5, std::string("no such file\0junk", 17)), "failure no such file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    Recorder recorder;
    HttpHandlerAdapter adapter(recorder);
    // Stays empty when nothing is thrown, which fails the comparison below. The prefix set in each
    // handler tells which exception type arrived, so the right text in the wrong type fails too.
    std::string error;
    try {
      Feed(adapter, c.stream, 1);
    } catch (const HttpRetryError& e) {
      error = std::string("retry ") + e.GetErrorMessage();
    } catch (const HttpFailureError& e) {
      error = std::string("failure ") + e.GetErrorMessage();
    } catch (const ExceptionPL& e) {
      error = std::string("bogus ") + e.GetErrorMessage();
    }
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(recorder.m_calls, "");
  }
}

TEST(HttpHandlerAdapter, ServiceLinesComeFirstAndLineBreaksAreRefused) {
  Recorder recorder;
  HttpHandlerAdapter::s_portOverride = 4321;
  HttpHandlerAdapter adapter(recorder);
  // The address checked below still holds 4321, so the adapter takes its port when it is
  // constructed and a later change of the override does not reach it.
  HttpHandlerAdapter::s_portOverride = 0;
  adapter.SetRequestType(Stringy("HttpGet"));
  adapter.SetTimeout(TimeInterval(-5));
  EXPECT_EQ(std::string(adapter.GetUrl().Text()), "http://127.0.0.1:4321/cgi-bin/rovuvever/ForwardGet.exe");
  Stringy request;
  adapter.ProcessRequestHeader(request);
  EXPECT_EQ(std::string(request.Text()),
            "x-kld-downloadservice-forwarding-url: http://example.test/file\r\n"
            "x-kld-downloadservice-requesttype: HttpGet\r\n"
            "x-kld-downloadservice-timeoutinterval: -5\r\n"
            "Own:1\r\n");
  for (const std::string& bad : {std::string("http://h/a\r\nX: y"), std::string("http://h/a\nb"),
                                 std::string("http://h/a\0b", 12)}) {
    // The adapter asks the wrapped handler for its URL again on each ProcessRequestHeader, so
    // changing it after construction is enough.
    recorder.m_url = bad;
    Stringy other;
    EXPECT_THROW(adapter.ProcessRequestHeader(other), Http_err_BAD_URL);
  }
}

// Runs jobs with the download service switched on and the service port pointed at the test server.
// That server plays both the service and the host of f.bin.
class ServiceJob : public ServedJob {
protected:
  void SetUp() override {
    MakeFile(45678, 6);
    DownloadConfiguration::SetUseDownloadService(true);
    HttpHandlerAdapter::s_portOverride = m_server.Port();
  }
  // The override is static and would otherwise carry over into tests that expect the default port.
  void TearDown() override { HttpHandlerAdapter::s_portOverride = 0; }
  DownloadList List() const { return One(m_server.Url("f.bin"), std::to_string(m_data.size()), m_sha1); }
};

TEST_F(ServiceJob, FetchesThroughTheServiceFrameByFrame) {
  ASSERT_TRUE(m_server.Ok());
  for (int piece : {1, 7, 10000, 65536}) {
    SCOPED_TRACE(piece);
    Clear();
    Rules(R"({"/cgi-bin/rovuvever/ForwardGet.exe": {"piece": )" + std::to_string(piece) + "}}");
    if (piece == 7) {
      // A resumed transfer: the service passes the Range on.
      const DownloadList list = List();
      HttpRestartableHandler partial;
      partial.Set(list.GetDownloadFileInfo(0), Stringy(""), FileLocation(Job("").c_str()), 1, 0, Stringy(""));
      partial.NeedToReceive();
      partial.SetHttpStatus(200);
      partial.ProcessResponseHeader("http/1.0 200 ok\r\n");
      partial.ReceiveStart();
      // 30001 bytes cover the offsets 0 to 30000. The resumed request is expected to ask for
      // "bytes=30000-", so the last byte held is fetched once more.
      partial.Receive(m_data.data(), 30001);
      partial.Reset();
    }
    RunJob(Job(""), List());
    EXPECT_EQ(ReadFile(Job("0")), "A");
    EXPECT_EQ(Sha1Sum(Job("1")), m_sha1);
    const std::vector<std::string> requests = m_server.Requests();
    // One request reaches the service and one is the forwarded fetch, both at the same server. The
    // assertion guards the two indexes used next, which do not rely on the order of arrival.
    ASSERT_EQ(requests.size(), 2u);
    const std::string& service = requests[0].find("ForwardGet") != std::string::npos ? requests[0] : requests[1];
    const std::size_t url = service.find("x-kld-downloadservice-forwarding-url: " + m_server.Url("f.bin"));
    const std::size_t type = service.find("x-kld-downloadservice-requesttype: HttpGet");
    const std::size_t timeout = service.find("x-kld-downloadservice-timeoutinterval: 10000000");
    const std::size_t agent = service.find("User-Agent:");
    const std::size_t range = service.find(piece == 7 ? "Range: bytes=30000-" : "Range: bytes=0-");
    // Only the range needs this check. A missing url, type, timeout or agent is npos, the largest
    // value, and breaks the chain of comparisons below, while a missing range would satisfy agent
    // < range.
    ASSERT_NE(range, std::string::npos) << service;
    EXPECT_TRUE(url < type && type < timeout && timeout < agent && agent < range) << service;
  }
}

TEST_F(ServiceJob, ServiceErrorsBecomeMarkers) {
  ASSERT_TRUE(m_server.Ok());
  // A type 4 frame must leave the retry marker, a type 5 frame the failed marker with the frame's
  // text. The 16 in the rule is the length of "upstream refused".
  struct Case {
    int type;
    const char* retry;
    const char* failed;
  } cases[] = {{4, "retry", ""}, {5, nullptr, "upstream refused"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    Clear();
    Rules(R"({"/cgi-bin/rovuvever/ForwardGet.exe": {"frames": [[0, 0, ""], [)" + std::to_string(c.type) +
          R"(, 16, "upstream refused"]]}})");
    RunJob(Job(""), List());
    EXPECT_FALSE(Exists(Job("0")));
    EXPECT_EQ(Exists(Job("retry")), c.retry != nullptr);
    // A missing marker reads as "", so the type 4 case also requires that no failure text was
    // written.
    EXPECT_EQ(Exists(Job("failed")) ? ReadFile(Job("failed")) : "", c.failed);
  }
}
