/*
 * Feeds header blocks, whose lines end in a carriage return, to the header handlers and checks the
 * length, status and named values they pull out. For requests it passes a string that the handlers
 * add their lines to, so the expected text pins both order and line ends. The authentication tests
 * encode a user and password, answer 401 and 407 challenges with the matching pair, then change
 * the proxy settings to see when a cached answer survives. Results are read back from the
 * handlers' public fields or from output buffers, except the announced length, which travels
 * through two globals.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "AuthenticationHandler.h"
#include "HeaderHandler.h"
#include "TestSupport.h"

namespace {

// The callback is handed just the length, so it reports to the test through these globals. They
// outlive a case and have to be reset before each block, or a call made for one block would count
// for the next.
std::uint32_t g_announced = 0;
int g_announcements = 0;
void Announce(std::uint32_t length) {
  g_announced = length;
  ++g_announcements;
}

TEST(HeaderHandler, ReadsContentLengthAndStatus) {
  struct Case {
    const char* block;
    bool zero;
    std::uint32_t length;
    int calls;
    int status;
  };
  // Zero and -3 both set the zero flag, leave the length at 0 and make no callback, while a block
  // without the line leaves the flag false. The flag therefore tells a stated zero from a missing
  // length. Spaces and tabs may mix before the status, and a bare "http/1.0" yields status 0.
  const std::vector<Case> cases = {
      {"http/1.1 200 ok\rcontent-length: 1234\r", false, 1234, 1, 200},
      {"http/1.0 404 not found\rcontent-length:77\r", false, 77, 1, 404},
      {"http/1.0 200 ok\rcontent-length: 0\r", true, 0, 0, 200},
      {"http/1.0 200 ok\rcontent-length: -3\r", true, 0, 0, 200},
      {"http/1.0\t \t301 moved\r", false, 0, 0, 301},
      {"http/1.0", false, 0, 0, 0},
      {"no status here\r", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // A new handler for each block keeps a length, flag or status found in one case from showing
    // up in the next.
    HeaderHandler handler("Klonda KLDClient");
    handler.m_contentLengthCallback = &Announce;
    g_announced = 0;
    g_announcements = 0;
    handler.ProcessResponseHeader(c.block);
    EXPECT_EQ(handler.m_zeroLength, c.zero) << c.block;
    EXPECT_EQ(handler.m_contentLength, c.length) << c.block;
    EXPECT_EQ(g_announcements, c.calls) << c.block;
    if (c.calls) {
      EXPECT_EQ(g_announced, c.length);
    }
    EXPECT_EQ(handler.m_httpStatus, c.status) << c.block;
  }
}

TEST(HeaderHandler, RequestLinesCarryRateGroupAndAgent) {
  HeaderHandler plain("Klonda KLDClient");
  // The string already holds the request line, which must still be there afterwards: the handler
  // appends.
  Stringy request("GET / HTTP/1.0\r\n");
  plain.ProcessRequestHeader(request);
  EXPECT_STREQ(request.Text(), "GET / HTTP/1.0\r\nUser-Agent: (Klonda KLDClient 6.0.29.06)\r\n");

  HeaderHandler limited("Klonda KLDClient");
  limited.m_bytesPerSecond = 5000;
  Stringy rateOnly;
  limited.ProcessRequestHeader(rateOnly);
  EXPECT_STREQ(rateOnly.Text(), "x-kld-download-bytespersecond:5000\r\nUser-Agent: (Klonda KLDClient 6.0.29.06)\r\n");
  // The group line goes between the rate and the agent. Output goes to a new string because the
  // handler would append to the text of the previous call.
  limited.m_throttleGroup = "group7";
  Stringy withGroup;
  limited.ProcessRequestHeader(withGroup);
  EXPECT_STREQ(withGroup.Text(),
               "x-kld-download-bytespersecond:5000\r\nx-kld-download-throttlegroup:group7\r\n"
               "User-Agent: (Klonda KLDClient 6.0.29.06)\r\n");
}

TEST(TovicantHeaderHandler, CapturesNamedLinesAtLineStarts) {
  TovicantHeaderHandler handler("Klonda KLDClient", "x-klonda-tovicant-status:", "x-second:", "x-missing:");
  // Preset so that the name missing from the block can be seen to leave its field untouched rather
  // than empty it.
  handler.m_value3 = "kept";
  // The first match at a line start wins, so "second" is ignored. Blanks and tabs before a value
  // are dropped but the two trailing spaces stay. One line ends in a line feed and x-second after
  // it is still found, so either character ends a line. The date is captured without being named
  // to the constructor.
  handler.ProcessResponseHeader(
      "http/1.0 200 ok\rx-other: has x-klonda-tovicant-status: inside\r"
      "x-klonda-tovicant-status: \t first value  \rx-klonda-tovicant-status: second\n"
      "x-second:tight\rdate: mon, 01 jan 2024 00:00:00 gmt\r");
  EXPECT_STREQ(handler.m_value1.Text(), "first value  ");
  EXPECT_STREQ(handler.m_value2.Text(), "tight");
  EXPECT_STREQ(handler.m_value3.Text(), "kept");
  EXPECT_STREQ(handler.m_date.Text(), "mon, 01 jan 2024 00:00:00 gmt");
  EXPECT_EQ(handler.m_httpStatus, 200);
}

// The block as sent keeps the relay's capitals: names match in any case,
// values keep theirs; a name only inside a line still does not count.
TEST(TovicantHeaderHandler, ValuesAsSentKeepTheirCase) {
  TovicantHeaderHandler handler("Klonda KLDClient", "x-klonda-tovicant-status:", "x-remedon-site-gather-url:",
                                "x-missing:");
  const char sent[] =
      "HTTP/1.0 200 OK\rX-Other: X-Klonda-Tovicant-Status: inside\rX-Klonda-Tovicant-Status: Relay Said\r"
      "x-REMEDON-site-gather-url: http://Relay.example/Sites/Upper\rDate: Mon, 01 Jan 2024 00:00:00 GMT\r";
  std::string block(sent);
  // The cast to unsigned char is needed because std::tolower is undefined for negative values
  // other than EOF, which a plain char can hold.
  for (char& c : block) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  handler.m_value3 = "kept";
  // The lower-case copy goes in first and supplies the status. The second pass then leaves "Relay
  // Said" in the field where the copy offers "relay said", and the status stays 200.
  handler.ProcessResponseHeader(block.c_str());
  handler.ProcessResponseHeaderAsSent(sent);
  EXPECT_STREQ(handler.m_value1.Text(), "Relay Said");
  EXPECT_STREQ(handler.m_value2.Text(), "http://Relay.example/Sites/Upper");
  EXPECT_STREQ(handler.m_value3.Text(), "kept");
  EXPECT_EQ(handler.m_httpStatus, 200);

  // A failed lookup returns false and leaves the output argument as it was.
  Stringy value("kept");
  EXPECT_FALSE(FindHeaderLineValueAsSent(sent, "x-missing:", value));
  EXPECT_STREQ(value.Text(), "kept");
  EXPECT_TRUE(FindHeaderLineValueAsSent(sent, "DATE:", value));
  EXPECT_STREQ(value.Text(), "Mon, 01 Jan 2024 00:00:00 GMT");
  // The lower-case reading stays exact.
  EXPECT_FALSE(FindHeaderLineValue(sent, "date:", value));
}

TEST(TovicantHeaderHandler, NameAtTheVeryStartCounts) {
  TovicantHeaderHandler handler("a", "x-a:");
  // The first name has no line end before it, so the start of the block has to count as a line
  // start. Of the two values the earlier one is kept.
  handler.ProcessResponseHeader("x-a: 1\rx-a: 2\r");
  EXPECT_STREQ(handler.m_value1.Text(), "1");
}

TEST(ReplaceRequestHeaderHandler, EmptyNameCapturesTheStatusLine) {
  // An empty name matches at the first position, so the value is the whole first line up to its
  // carriage return. The null second argument leaves the default agent in place.
  ReplaceRequestHeaderHandler handler("", nullptr);
  handler.ProcessResponseHeader("http/1.1 302 found\rlocation: /x\r");
  EXPECT_STREQ(handler.m_value.Text(), "http/1.1 302 found");
  EXPECT_EQ(handler.m_httpStatus, 302);
  EXPECT_STREQ(handler.m_agent.Text(), "Klonda GetPostHTTP");
}

TEST(ReplaceRequestHeaderHandler, WritesDefaultOrCallersLines) {
  // An empty string for the lines still gives the default agent line.
  ReplaceRequestHeaderHandler plain("x:", "");
  Stringy a;
  plain.ProcessRequestHeader(a);
  EXPECT_STREQ(a.Text(), "User-Agent: Klonda GetPostHTTP\r\n");

  // The caller's lines are written exactly as given and replace the default: no agent line
  // follows, and the rate set below adds none either.
  ReplaceRequestHeaderHandler custom("x:", "Range: bytes=0-9\r\nX-Y: z\r\n");
  custom.m_bytesPerSecond = 100;
  Stringy b;
  custom.ProcessRequestHeader(b);
  EXPECT_STREQ(b.Text(), "Range: bytes=0-9\r\nX-Y: z\r\n");
}

// The Basic value as python's base64 module writes it.
std::string PythonBasic(const std::string& user, const std::string& password) {
  // The script splits its input at the line feed and expects exactly two parts, so neither user
  // nor password may contain one. Latin-1 turns each character into one byte.
  std::string out = testsupport::RunPython(
      "import base64,sys\nu,p=sys.stdin.read().split('\\n')\n"
      "sys.stdout.write('Basic '+base64.b64encode((u+':'+p).encode('latin-1')).decode())\n",
      user + "\n" + password);
  return out;
}

TEST(AuthenticationHandler, EncodesStandardBase64WithPadding) {
  AuthenticationHandler handler;
  // Joined with the colon the pairs are 5, 3, 8, 14 and 254 bytes long. Three bytes fill a group
  // and need no padding; the others leave two bytes over and end in one "=".
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"ab", "cd"}, {"a", "b"}, {"abc", "defg"}, {"user", "pass word"}, {std::string(100, 'u'), std::string(153, 'p')}};
  for (const auto& pair : pairs) {
    char out[400];
    ASSERT_TRUE(handler.EncodeBasicAuthorization(out, sizeof out, pair.first.c_str(), pair.second.c_str()));
    EXPECT_EQ(std::string(out), PythonBasic(pair.first, pair.second)) << pair.first;
  }
  char out[400];
  ASSERT_TRUE(handler.EncodeBasicAuthorization(out, sizeof out, "ab", "cd"));
  EXPECT_STREQ(out, "Basic YWI6Y2Q=");
}

TEST(AuthenticationHandler, EncodingLimits) {
  AuthenticationHandler handler;
  char out[400];
  // 100 + 1 + 154 is 255 bytes, one more than the longest pair encoded above. The result would
  // take 6 + 340 + 1 = 347 bytes and fit in 400, so the refusal comes from the input length and
  // not from the buffer.
  EXPECT_FALSE(handler.EncodeBasicAuthorization(out, sizeof out, std::string(100, 'u').c_str(),
                                                std::string(154, 'p').c_str()));
  EXPECT_FALSE(handler.EncodeBasicAuthorization(nullptr, 10, "a", "b"));
  // "Basic " + "YTpi" needs 11 bytes with the NUL.
  EXPECT_FALSE(handler.EncodeBasicAuthorization(out, 10, "a", "b"));
  EXPECT_TRUE(handler.EncodeBasicAuthorization(out, 11, "a", "b"));
  EXPECT_STREQ(out, "Basic YTpi");
}

TEST(AuthenticationHandler, AnswersBasicChallengesOnce) {
  // The first pair answers 407 and the second answers 401, so the expected value shows which one
  // was picked.
  AuthenticationHandler handler("pu", "pp", "su", "sp", "proxy", 3128);
  struct Case {
    const char* challenge;
    bool first;
    int status;
    bool ok;
    const char* value;
    const char* realm;
  };
  // The scheme and "realm" match in any case, and leading blanks are skipped. A realm ends at the
  // comma and keeps its quotes. When Basic follows another scheme, its own realm is taken: y, not
  // x. Passing false for the first attempt refuses a challenge that would otherwise be answered.
  const std::vector<Case> cases = {
      {"Basic realm=\"relay\"", true, 401, true, "Basic c3U6c3A=", "\"relay\""},
      {"  bAsIc   REALM=inner, charset=x", true, 407, true, "Basic cHU6cHA=", "inner"},
      {"Digest realm=x, qop=auth, Basic realm=y", true, 401, true, "Basic c3U6c3A=", "y"},
      {"Basic", true, 407, true, "Basic cHU6cHA=", ""},
      {"Basic realm=x", false, 407, false, "", ""},
      {"Digest realm=x", true, 401, false, "", ""},
      {"", true, 401, false, "", ""},
  };
  for (const Case& c : cases) {
    char value[256] = "";
    char realm[64] = "";
    const bool ok = handler.GetAuthorization(c.challenge, "h", "/p", value, sizeof value, realm, sizeof realm, c.first,
                                             c.status);
    EXPECT_EQ(ok, c.ok) << c.challenge;
    // The buffers are compared on success alone; what a refused call leaves in them is not pinned
    // down.
    if (ok) {
      EXPECT_STREQ(value, c.value) << c.challenge;
      EXPECT_STREQ(realm, c.realm) << c.challenge;
    }
  }
  char value[256];
  EXPECT_FALSE(handler.GetAuthorization(nullptr, "h", "/", value, sizeof value, nullptr, 0, true, 401));
  EXPECT_FALSE(handler.GetAuthorization("Basic", "h", "/", value, 0, nullptr, 0, true, 401));
}

TEST(AuthenticationHandler, MissingCredentialsCannotAnswer) {
  // With no server pair a 401 fails while the same challenge as a 407 succeeds, so the proxy pair
  // does not stand in for the server's.
  AuthenticationHandler proxyOnly("pu", "pp", nullptr, nullptr, "proxy", 8080);
  char value[256];
  char realm[64];
  EXPECT_FALSE(proxyOnly.GetAuthorization("Basic realm=x", "h", "/", value, sizeof value, realm, sizeof realm, true, 401));
  EXPECT_TRUE(proxyOnly.GetAuthorization("Basic realm=x", "h", "/", value, sizeof value, realm, sizeof realm, true, 407));
}

TEST(AuthenticationHandler, SetKeepsCacheOnlyForTheSameProxy) {
  AuthenticationHandler handler("pu", "pp", "", "", "proxy", 8080);
  // The cached answer is planted directly, so no challenge has to be answered before testing what
  // Set does to it.
  handler.m_proxyAuthorization = "Basic cHU6cHA=";
  handler.Set("pu", "pp", "other", "x", "proxy", 8080);
  EXPECT_STREQ(handler.m_proxyAuthorization.Text(), "Basic cHU6cHA=");
  EXPECT_STREQ(handler.m_user.Text(), "");  // nothing stored when nothing changed
  // Changing just the port, 8080 to 8081, is enough to drop the cached answer.
  handler.Set("pu", "pp", nullptr, nullptr, "proxy", 8081);
  EXPECT_STREQ(handler.m_proxyAuthorization.Text(), "");
  EXPECT_EQ(handler.m_proxyPort, 8081);

  // Without a proxy user the cached answer is dropped even though host and port stay the same.
  AuthenticationHandler noUser(nullptr, nullptr, nullptr, nullptr, "proxy", 8080);
  noUser.m_proxyAuthorization = "cached";
  noUser.Set(nullptr, nullptr, nullptr, nullptr, "proxy", 8080);
  EXPECT_STREQ(noUser.m_proxyAuthorization.Text(), "");
}

}  // namespace
