/*
 * Drives ReplyHeaderScan with HTTP reply headers cut into pieces and checks the block it keeps,
 * the values it parses and where the body begins. Most tests go through Scan, which calls Feed
 * until the header is complete and then hands later pieces to SkipPendingLineFeed. A scan object
 * carries its state from piece to piece, so each table row gets a fresh one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ReplyHeaderScan.h"

namespace {

struct Scanned {
  ReplyHeaderScan::Step step = ReplyHeaderScan::Step::More;
  std::string body;
};

// Feeds the pieces as they would arrive and collects what follows the header.
Scanned Scan(ReplyHeaderScan& scan, const std::vector<std::string>& pieces) {
  Scanned result;
  for (const std::string& piece : pieces) {
    // Feed is for header bytes only. Once the scan is complete, a later piece is body, apart from
    // a line feed that may still belong to the blank line.
    if (!scan.Complete()) {
      std::size_t consumed = 0;
      result.step = scan.Feed(piece.data(), piece.size(), consumed);
      if (result.step == ReplyHeaderScan::Step::TooLarge) return result;
      // The piece that ends the header can also hold the start of the body, and consumed marks
      // where that begins.
      if (result.step == ReplyHeaderScan::Step::Complete) result.body += piece.substr(consumed);
    } else {
      // After "\r\n\r" the header already counts as complete, so the "\n" opening the next piece
      // is skipped here. An empty piece in between must not use up that skip.
      const std::size_t skip = scan.SkipPendingLineFeed(piece.data(), piece.size());
      result.body += piece.substr(skip);
    }
  }
  return result;
}

TEST(ReplyHeaderScan, HeaderBlocksAndBodies) {
  struct Case {
    std::vector<std::string> pieces;
    std::string block;
    // Stays 0 when the first line is not a status line, even if a later line looks like one.
    int status;
    // False for a negative length as well as for a missing one; length is then 0.
    bool hasLength;
    std::uint64_t length;
    std::string body;
  };
  // In the expected blocks a CRLF shrinks to a lone CR, a lone LF stays, letters are lower-cased
  // and the closing blank line is left out. At most one LF is taken after the final CR, so
  // "\r\n\r\n\nbody" leaves "\nbody". A blank first line ends the header at once with an empty
  // block. The last Content-Length wins (3, then 9, gives 9), and one too big for 64 bits becomes
  // UINT64_MAX.
  const std::vector<Case> cases = {
      {{"HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello"}, "http/1.0 200 ok\rcontent-length: 5\r", 200, true, 5,
       "hello"},
      // The final LF arrives with the next piece and is still skipped.
      {{"HTTP/1.1 404 Not Found\r\n\r", "\nbody"}, "http/1.1 404 not found\r", 404, false, 0, "body"},
      {{"HTTP/1.1 200 OK\r\n\r", "", "\nx"}, "http/1.1 200 ok\r", 200, false, 0, "x"},
      // Lone LF line ends, cut anywhere.
      {{"HTTP/1.0 2", "01 Created\nX-A: b\n", "\nrest"}, "http/1.0 201 created\nx-a: b\n", 201, false, 0, "rest"},
      {{"HTTP/1.0 200 OK\r\n\r\n\nbody"}, "http/1.0 200 ok\r", 200, false, 0, "\nbody"},
      {{"HTTP/1.0 200 OK\r\r"}, "http/1.0 200 ok\r", 200, false, 0, ""},
      {{"HTTP/1.0 200 OK\n\r\nx"}, "http/1.0 200 ok\n", 200, false, 0, "x"},
      {{"HTTP/1.0\t  302  Found\r\ncontent-length:\t 12\r\n\r\n"}, "http/1.0\t  302  found\rcontent-length:\t 12\r",
       302, true, 12, ""},
      {{"\r\nHTTP/1.0 200 OK\r\n\r\n"}, "", 0, false, 0, "HTTP/1.0 200 OK\r\n\r\n"},
      {{"Status: 200\r\nHTTP/1.0 500 no\r\n\r\n"}, "status: 200\rhttp/1.0 500 no\r", 0, false, 0, ""},
      {{"HTTP/1.0 200 OK\r\nContent-Length: -4\r\n\r\n"}, "http/1.0 200 ok\rcontent-length: -4\r", 200, false, 0, ""},
      {{"HTTP/1.0 200 OK\r\nContent-Length: 3\r\nContent-Length: 9\r\n\r\n"},
       "http/1.0 200 ok\rcontent-length: 3\rcontent-length: 9\r", 200, true, 9, ""},
      {{"HTTP/1.0 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n"},
       "http/1.0 200 ok\rcontent-length: 99999999999999999999999\r", 200, true, UINT64_MAX, ""},
  };
  for (const Case& c : cases) {
    ReplyHeaderScan scan;
    const Scanned scanned = Scan(scan, c.pieces);
    const std::string label = c.pieces[0];
    // The values below mean little for an unfinished header, so the test stops here.
    ASSERT_EQ(scanned.step, ReplyHeaderScan::Step::Complete) << label;
    EXPECT_EQ(std::string(scan.Block(), scan.BlockLength()), c.block) << label;
    EXPECT_EQ(scan.Status(), c.status) << label;
    EXPECT_EQ(scan.HasContentLength(), c.hasLength) << label;
    EXPECT_EQ(scan.ContentLength(), c.length) << label;
    EXPECT_EQ(scanned.body, c.body) << label;
  }
}

// Beside the lower-cased block, the same bytes as the reply sent them.
TEST(ReplyHeaderScan, TheBlockAsSentKeepsItsLetters) {
  ReplyHeaderScan scan;
  const Scanned scanned = Scan(scan, {"HTTP/1.0 200 OK\r\nX-KLD-HTTP-Local-Addr: /Up", "per/\r\n\r", "\nbody"});
  ASSERT_EQ(scanned.step, ReplyHeaderScan::Step::Complete);
  // Both blocks are read without a length here, so they must end in a null byte.
  EXPECT_EQ(std::string(scan.Block()), "http/1.0 200 ok\rx-kld-http-local-addr: /upper/\r");
  EXPECT_EQ(std::string(scan.BlockAsSent()), "HTTP/1.0 200 OK\rX-KLD-HTTP-Local-Addr: /Upper/\r");
  EXPECT_EQ(scanned.body, "body");
}

TEST(ReplyHeaderScan, KeepsChallengesTrimmedAndBounded) {
  ReplyHeaderScan scan;
  // With "Basic realm=" in front the value is 12 + 2000 = 2012 bytes. It is cut at its end to the
  // maximum, so the scheme name survives.
  const std::string longRealm(2000, 'r');
  Scan(scan, {"HTTP/1.0 407 Proxy\r\nProxy-Authenticate: \t Basic realm=\"Tiny\"  \t\r\n"
              "WWW-Authenticate: Basic realm=" + longRealm + "\r\n\r\n"});
  EXPECT_EQ(scan.Status(), 407);
  EXPECT_EQ(scan.ProxyChallenge(), "Basic realm=\"Tiny\"");
  EXPECT_EQ(scan.ServerChallenge().size(), ReplyHeaderScan::cMaximumChallengeBytes);
  EXPECT_EQ(scan.ServerChallenge().substr(0, 12), "Basic realm=");
}

TEST(ReplyHeaderScan, IncompleteHeaderStaysIncomplete) {
  ReplyHeaderScan scan;
  // The last CRLF only ends the X line; a blank line would have to follow. The status is known by
  // then all the same.
  const Scanned scanned = Scan(scan, {"HTTP/1.0 200 OK\r\nX: y\r\n"});
  EXPECT_EQ(scanned.step, ReplyHeaderScan::Step::More);
  EXPECT_FALSE(scan.Complete());
  EXPECT_EQ(scan.Status(), 200);
}

TEST(ReplyHeaderScan, RefusesAnEndlessHeader) {
  ReplyHeaderScan scan;
  const std::string line = "X-Filler: " + std::string(1000, 'f') + "\r\n";
  std::size_t fed = 0;
  ReplyHeaderScan::Step step = ReplyHeaderScan::Step::More;
  std::size_t consumed = 0;
  // 17 is the length of the status line with its CRLF. These bytes are not counted in fed.
  step = scan.Feed("HTTP/1.0 200 OK\r\n", 17, consumed);
  // The second condition ends the loop even if the scan never refuses, so such a failure shows up
  // in the checks below and not as a hang.
  while (step == ReplyHeaderScan::Step::More && fed < 4 * ReplyHeaderScan::cMaximumHeaderBytes) {
    step = scan.Feed(line.data(), line.size(), consumed);
    fed += line.size();
  }
  EXPECT_EQ(step, ReplyHeaderScan::Step::TooLarge);
  // Lines are fed whole, 1012 bytes each, so the one that crosses the limit may overshoot it by up
  // to its own length.
  EXPECT_LE(fed, ReplyHeaderScan::cMaximumHeaderBytes + line.size());
  // The refusal sticks: even a blank line, which would otherwise end the header, no longer
  // completes it.
  EXPECT_EQ(scan.Feed("\r\n", 2, consumed), ReplyHeaderScan::Step::TooLarge);
}

TEST(ReplyHeaderScan, NothingFollowsAnEmptyLengthA204OrA304) {
  // The 304 row shows that the status outranks a Content-Length of 7. A length of -1 counts as no
  // length, so a body may still follow.
  const struct {
    const char* header;
    bool nothingFollows;
  } rows[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", true},
      {"HTTP/1.1 204 No Content\r\n\r\n", true},
      {"HTTP/1.1 304 Not Modified\r\nContent-Length: 7\r\n\r\n", true},
      {"HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\n", false},
      {"HTTP/1.1 200 OK\r\n\r\n", false},  // no length: the body runs until the peer closes
      {"HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", false},
  };
  for (const auto& row : rows) {
    ReplyHeaderScan scan;
    ASSERT_EQ(Scan(scan, {row.header}).step, ReplyHeaderScan::Step::Complete) << row.header;
    EXPECT_EQ(scan.NothingFollows(), row.nothingFollows) << row.header;
  }
}

}  // namespace
