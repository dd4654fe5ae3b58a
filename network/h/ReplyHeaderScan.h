// ReplyHeaderScan: the reply header reader shared by both HTTP clients.
//
// Bytes are fed piece by piece as they arrive. Every byte other than CR and
// LF joins the header text; an LF right after a CR is dropped; a CR or LF
// that ends a line joins the text; a CR or LF right after another line end
// (other than the CR LF pair) ends the header, as does one at the very start.
// When a line ends, the first line gives the status (after "http/" and the
// protocol version, ignoring case), and lines beginning with
// "content-length:", "www-authenticate:" and "proxy-authenticate:" (ignoring
// case) give the content length and the two challenges (blanks trimmed, at
// most 1023 bytes each). At the end the text is turned to lower case: the
// reply header block that the header handlers receive. The same block with
// its letters as they came is kept beside it, for the values whose case
// counts (paths, URLs, names). An LF that follows the
// header's final CR is skipped, also when it comes with the next piece.
//
// The header text is bounded: past cMaximumHeaderBytes the scan refuses the
// reply, so that a hostile peer cannot make it hold unbounded memory.
// A negative or non-numeric content length counts as none; a value beyond 64
// bits is held at the largest one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class ReplyHeaderScan {
public:
  static constexpr std::size_t cMaximumHeaderBytes = 256 * 1024;
  static constexpr std::size_t cMaximumChallengeBytes = 1023;

  enum class Step { More, Complete, TooLarge };

  // Reads header bytes from the piece. consumed is set to how many bytes of
  // the piece belong to the header (with a skipped LF); the rest is body.
  // Once Complete or TooLarge, further calls change nothing.
  Step Feed(const char* bytes, std::size_t count, std::size_t& consumed);
  // For the piece after the one that completed the header: 1 when its first
  // byte is the LF that belongs to the header's final CR, else 0.
  std::size_t SkipPendingLineFeed(const char* bytes, std::size_t count);

  bool Complete() const { return m_complete; }
  // The lower-cased, NUL-terminated reply header block, once complete.
  const char* Block() const { return m_text.c_str(); }
  std::size_t BlockLength() const { return m_text.size(); }
  // The same block before the lower-casing: the reply's own letters.
  const char* BlockAsSent() const { return m_asSent.c_str(); }
  // 0 until a status line was read.
  int Status() const { return m_status; }
  bool HasContentLength() const { return m_hasContentLength; }
  std::uint64_t ContentLength() const { return m_contentLength; }
  const std::string& ServerChallenge() const { return m_serverChallenge; }
  const std::string& ProxyChallenge() const { return m_proxyChallenge; }
  // No body follows the complete header (a zero content length, 204 or 304):
  // the reply ends here, as a keep-alive server would not close.
  bool NothingFollows() const {
    return (m_hasContentLength && m_contentLength == 0) || m_status == 204 || m_status == 304;
  }

private:
  void EndLine();

  std::string m_text;
  std::string m_asSent;
  std::size_t m_lineStart = 0;
  std::size_t m_lines = 0;
  // What the last byte was: a line's end (or nothing yet), text, or a CR
  // (an LF may follow and be dropped).
  enum class Last { LineEnd, Text, CarriageReturn };
  Last m_last = Last::LineEnd;
  bool m_complete = false;
  bool m_tooLarge = false;
  bool m_pendingLineFeed = false;
  int m_status = 0;
  bool m_hasContentLength = false;
  std::uint64_t m_contentLength = 0;
  std::string m_serverChallenge;
  std::string m_proxyChallenge;
};
