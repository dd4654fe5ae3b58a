/*
 * Collects the header of a reply from chunks of any size and picks out the status, the content
 * length and the two authentication challenges. Feed appends the bytes one at a time to a single
 * text, and each finished line goes to EndLine, which reads its values before the text is put into
 * lower case. Being complete or too large is final: later calls to Feed consume nothing and give
 * the same answer. Bytes past the reported count belong to the body.
 */
#include "ReplyHeaderScan.h"

#include <climits>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only the text is lowered, so the prefix must be given in lower case.
bool StartsWithIgnoringCase(const char* text, std::size_t length, const char* prefix) {
  std::size_t i = 0;
  for (; prefix[i]; ++i)
    if (i >= length || Lower(text[i]) != prefix[i]) return false;
  return true;
}

// A decimal integer as atoi reads it, held at the limits of an int.
int ReadInt(const char* p, const char* end) {
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  long long value = 0;
  for (; p < end && *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    // Holding the value one past INT_MAX keeps it from overflowing however many digits follow, and
    // lets -2147483648 come out exactly.
    if (value > INT_MAX) value = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

}  // namespace

ReplyHeaderScan::Step ReplyHeaderScan::Feed(const char* bytes, std::size_t count, std::size_t& consumed) {
  consumed = 0;
  if (m_tooLarge) return Step::TooLarge;
  if (m_complete) return Step::Complete;
  std::size_t i = 0;
  for (; i < count && !m_complete; ++i) {
    const char c = bytes[i];
    if (c == '\r' || c == '\n') {
      // The LF of a CR LF pair is not stored, since the CR already ended the line; counting it
      // again would look like a blank line.
      if (c == '\n' && m_last == Last::CarriageReturn) {
        m_last = Last::LineEnd;
        continue;
      }
      if (m_last != Last::Text) {
        // A blank line, or a line end at the very start: the header is over.
        m_complete = true;
        m_pendingLineFeed = c == '\r';
        continue;
      }
      m_text += c;
      EndLine();
      m_last = c == '\r' ? Last::CarriageReturn : Last::LineEnd;
    } else {
      m_text += c;
      m_last = Last::Text;
    }
    // A text of exactly the limit passes. The byte that goes over it is counted as consumed.
    if (m_text.size() > cMaximumHeaderBytes) {
      m_tooLarge = true;
      m_text.clear();
      m_text.shrink_to_fit();
      consumed = i + 1;
      return Step::TooLarge;
    }
  }
  if (m_complete) {
    m_asSent = m_text;
    for (char& c : m_text) c = Lower(c);
    // When the final CR is the last byte of the chunk, the flag stays set and the LF must be
    // skipped at the start of the next chunk.
    i += SkipPendingLineFeed(bytes + i, count - i);
  }
  consumed = i;
  return m_complete ? Step::Complete : Step::More;
}

std::size_t ReplyHeaderScan::SkipPendingLineFeed(const char* bytes, std::size_t count) {
  if (!m_pendingLineFeed || count == 0) return 0;
  m_pendingLineFeed = false;
  return bytes[0] == '\n' ? 1 : 0;
}

void ReplyHeaderScan::EndLine() {
  const char* line = m_text.data() + m_lineStart;
  // The line without the CR or LF just appended.
  const std::size_t length = m_text.size() - 1 - m_lineStart;
  const char* end = line + length;
  if (m_lines == 0 && StartsWithIgnoringCase(line, length, "http/")) {
    const char* p = line + 5;
    while (p < end && !IsBlank(*p)) ++p;
    while (p < end && IsBlank(*p)) ++p;
    // "HTTP/1.1 200 OK" skips to the first blank, then over it, and reads 200.
    m_status = ReadInt(p, end);
  }
  if (StartsWithIgnoringCase(line, length, "content-length:")) {
    const char* p = line + 15;
    while (p < end && IsBlank(*p)) ++p;
    if (p < end && *p == '+') ++p;
    if (p < end && *p >= '0' && *p <= '9') {
      std::uint64_t value = 0;
      for (; p < end && *p >= '0' && *p <= '9'; ++p) {
        const std::uint64_t digit = static_cast<std::uint64_t>(*p - '0');
        // The test comes before the multiplication, so a number too large stays at UINT64_MAX
        // instead of wrapping.
        value = value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : value * 10 + digit;
      }
      m_hasContentLength = true;
      m_contentLength = value;
    } else {
      // The last such line wins, so one without a number cancels an earlier length.
      m_hasContentLength = false;
      m_contentLength = 0;
    }
  }
  std::string* challenge = nullptr;
  std::size_t nameLength = 0;
  if (StartsWithIgnoringCase(line, length, "www-authenticate:")) {
    challenge = &m_serverChallenge;
    nameLength = 17;
  } else if (StartsWithIgnoringCase(line, length, "proxy-authenticate:")) {
    challenge = &m_proxyChallenge;
    nameLength = 19;
  }
  if (challenge) {
    const char* p = line + nameLength;
    const char* e = end;
    while (p < e && IsBlank(*p)) ++p;
    while (e > p && IsBlank(e[-1])) --e;
    std::size_t n = static_cast<std::size_t>(e - p);
    if (n > cMaximumChallengeBytes) n = cMaximumChallengeBytes;
    challenge->assign(p, n);
  }
  m_lineStart = m_text.size();
  ++m_lines;
}
