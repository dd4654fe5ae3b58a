/*
 * Turns a text that opens with a version tag into a list of operator records and answers lookups
 * by number or by database name. Loading cuts the text into lines, and an OperatorLine picks each
 * value out by its key; a line that fails a check is dropped while the rest still load. Lookups
 * scan in insertion order, so the first match wins, and they fall back to a shared static record
 * instead of failing. Equality, ordering and name matching all go through CompareBytes, so they
 * agree on which fields ignore case.
 */
#include "MastheadOperatorSet.h"

#include <cstring>
#include <string>

namespace {

constexpr char cVersionTag[] = "version=2";
// sizeof counts the terminating zero as well, so 10 - 1 gives the 9 visible characters.
constexpr unsigned long cVersionTagLength = sizeof cVersionTag - 1;
constexpr std::uint32_t cHighestSequenceNumber = 2147483647u;

bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Folds A to Z only and ignores the locale; bytes above 127 pass through unchanged.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Byte order over the whole strings; a shorter prefix sorts first.
int CompareBytes(const Stringy& a, const Stringy& b, bool ignoreCase) {
  const std::uint32_t n = a.GetLength() < b.GetLength() ? a.GetLength() : b.GetLength();
  for (std::uint32_t i = 0; i < n; ++i) {
    // Compared as unsigned, so a byte above 127 sorts after ASCII even where char is signed.
    const unsigned char x = static_cast<unsigned char>(ignoreCase ? Lower(a[i]) : a[i]);
    const unsigned char y = static_cast<unsigned char>(ignoreCase ? Lower(b[i]) : b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.GetLength() == b.GetLength()) return 0;
  return a.GetLength() < b.GetLength() ? -1 : 1;
}

// One operator line, [m_start, m_end).
class OperatorLine {
public:
  // Keeps pointers into the caller's text, which must outlive this object.
  OperatorLine(const char* start, const char* end, bool decodePercent)
      : m_start(start), m_end(end), m_decodePercent(decodePercent) {}

  // The value after the first occurrence of the key up to the next colon;
  // false when the key is absent, the value has no closing colon or holds
  // a "%" without two hexadecimal digits (with decoding on).
  bool Value(const char* key, Stringy& value) const {
    const std::size_t keyLength = std::strlen(key);
    // Each search starts at the line start, so keys may come in any order, and the colon that
    // closes one value can also open the next key, as in ":seq=12:cn=x:".
    const char* at = Find(m_start, key, keyLength);
    if (!at) return false;
    const char* first = at + keyLength;
    // The closing colon is sought in the raw text, before decoding, so "%3a" puts a colon into a
    // value without ending it.
    const char* colon = static_cast<const char*>(std::memchr(first, ':', static_cast<std::size_t>(m_end - first)));
    if (!colon) return false;
    if (!m_decodePercent) {
      value = Stringy(first, static_cast<unsigned long>(colon - first));
      return true;
    }
    std::string decoded;
    for (const char* p = first; p < colon; ++p) {
      if (*p != '%') {
        decoded += *p;
        continue;
      }
      // Lookahead stops at the closing colon, so a cut-off escape such as "%4:" fails. A full
      // "%41" gives 4 * 16 + 1 = 65, the letter A.
      const int high = p + 1 < colon ? HexDigit(p[1]) : -1;
      const int low = p + 2 < colon ? HexDigit(p[2]) : -1;
      if (high < 0 || low < 0) return false;
      decoded += static_cast<char>(high * 16 + low);
      // Skips the two digits; the loop's own step passes the "%".
      p += 2;
    }
    value = Stringy(decoded.data(), static_cast<unsigned long>(decoded.size()));
    return true;
  }

private:
  const char* Find(const char* from, const char* key, std::size_t keyLength) const {
    // Comparing the bytes left with the key length keeps memcmp inside the line.
    for (const char* p = from; static_cast<std::size_t>(m_end - p) >= keyLength; ++p) {
      if (std::memcmp(p, key, keyLength) == 0) return p;
    }
    return nullptr;
  }

  const char* m_start;
  const char* m_end;
  bool m_decodePercent;
};

// Decimal digits with blanks skipped; 0 for any other byte, an empty value
// or a number above the highest sequence number.
std::uint32_t SequenceNumber(const Stringy& text) {
  // 64 bits wide because one more digit on a number at the limit no longer fits in 32. Checking
  // after each digit keeps the value small however long the text is; "21 47" gives 2147.
  std::uint64_t number = 0;
  for (std::uint32_t i = 0; i < text.GetLength(); ++i) {
    const char c = text[i];
    if (c == ' ') continue;
    if (c < '0' || c > '9') return 0;
    number = number * 10 + static_cast<std::uint64_t>(c - '0');
    if (number > cHighestSequenceNumber) return 0;
  }
  return static_cast<std::uint32_t>(number);
}

}  // namespace

// Returned by both FindOperator overloads when nothing matches. The loader refuses number 0, so no
// loaded operator shares this number.
const MastheadOperator MastheadOperator::AnyAdminOperator = {0, Stringy(), Stringy("Administrator"), Stringy(), false,
                                                             false};

bool SameBytesIgnoringCase(const Stringy& a, const Stringy& b) { return CompareBytes(a, b, true) == 0; }

// Only dbname ignores case. dbis takes no part here or in operator<.
bool operator==(const MastheadOperator& a, const MastheadOperator& b) {
  return a.seq == b.seq && CompareBytes(a.cn, b.cn, false) == 0 && CompareBytes(a.type, b.type, false) == 0 &&
         SameBytesIgnoringCase(a.dbname, b.dbname) && a.actionsEnabled == b.actionsEnabled;
}

// Uses the same fields and case rules as operator==, so two operators are equal exactly when
// neither sorts before the other.
bool operator<(const MastheadOperator& a, const MastheadOperator& b) {
  if (a.seq != b.seq) return a.seq < b.seq;
  if (int c = CompareBytes(a.cn, b.cn, false)) return c < 0;
  if (int c = CompareBytes(a.type, b.type, false)) return c < 0;
  if (int c = CompareBytes(a.dbname, b.dbname, true)) return c < 0;
  return !a.actionsEnabled && b.actionsEnabled;
}

MastheadOperatorSet& MastheadOperatorSet::operator=(const MastheadOperatorSet& other) {
  // Without this test, self-assignment would clear the very list it is about to copy.
  if (this == &other) return *this;
  Clear();
  for (const MastheadOperator& op : other.m_operators) {
    // The flag goes back to text because AddMastheadOperator takes the action as a word and
    // compares it with "Enable".
    AddMastheadOperator(op.seq, op.cn, op.type, op.dbname, op.actionsEnabled ? "Enable" : "Disable", op.dbis);
  }
  return *this;
}

bool MastheadOperatorSet::LoadMastheadOperatorSet(const char* text, unsigned long length, bool decodePercent) {
  Clear();
  // At least 12 bytes are required, which also makes the byte after the tag readable below.
  if (!text || length <= cVersionTagLength + 2 || std::memcmp(text, cVersionTag, cVersionTagLength) != 0) return false;
  // A line break must follow the tag, so "version=20" is refused.
  if (text[cVersionTagLength] != '\r' && text[cVersionTagLength] != '\n') return false;
  const char* p = text + cVersionTagLength;
  const char* const end = text + length;
  while (p < end) {
    while (p < end && IsWhite(*p)) ++p;
    if (p == end) break;
    const std::size_t rest = static_cast<std::size_t>(end - p);
    const char* lineEnd = static_cast<const char*>(std::memchr(p, '\r', rest));
    // CR is tried first: in CR LF text the line ends before the CR, and the blank skipping of the
    // next round drops the LF.
    if (!lineEnd) lineEnd = static_cast<const char*>(std::memchr(p, '\n', rest));
    if (!lineEnd) lineEnd = end;
    const OperatorLine line(p, lineEnd, decodePercent);
    // Advanced before the checks, so a line dropped by continue is not read again.
    p = lineEnd;
    Stringy seq, cn, type, dbname, actions, dbis;
    if (!line.Value(":seq=", seq) || !line.Value(":cn=", cn) || !line.Value(":type=", type) ||
        !line.Value(":dbname=", dbname) || !line.Value(":actions=", actions)) {
      continue;
    }
    const std::uint32_t number = SequenceNumber(seq);
    if (number == 0 || cn.GetLength() == 0 || type.GetLength() == 0 || dbname.GetLength() == 0 ||
        actions.GetLength() == 0) {
      continue;
    }
    // The only optional key: a line without it is kept and counts as false.
    const bool isDbis = line.Value(":dbis=", dbis) && SameBytesIgnoringCase(dbis, Stringy("true"));
    AddMastheadOperator(number, cn, type, dbname, actions, isDbis);
  }
  // True means the header was accepted, even if every line was dropped.
  return true;
}

// Appends without looking for duplicates; a later operator with the same name or number is stored
// but the lookups do not reach it.
void MastheadOperatorSet::AddMastheadOperator(unsigned long seq, const Stringy& cn, Stringy type, Stringy dbname,
                                              Stringy actions, bool dbis) {
  MastheadOperator op;
  op.seq = static_cast<std::uint32_t>(seq);
  op.cn = cn;
  op.type = type;
  op.dbname = dbname;
  // Exact case is needed: "enable" leaves actions disabled.
  op.actionsEnabled = CompareBytes(actions, Stringy("Enable"), false) == 0;
  op.dbis = dbis;
  m_operators.push_back(op);
}

const MastheadOperator& MastheadOperatorSet::Operator(unsigned long i) const {
  if (i >= m_operators.size()) throw BadOperatorIndex();
  return m_operators[i];
}

const MastheadOperator& MastheadOperatorSet::FindOperator(const Stringy& dbname) const {
  for (const MastheadOperator& op : m_operators) {
    if (SameBytesIgnoringCase(op.dbname, dbname)) return op;
  }
  return MastheadOperator::AnyAdminOperator;
}

const MastheadOperator& MastheadOperatorSet::FindOperator(unsigned long seq) const {
  for (const MastheadOperator& op : m_operators) {
    if (op.seq == seq) return op;
  }
  return MastheadOperator::AnyAdminOperator;
}

// Tells a real match from the fallback record that FindOperator returns.
bool MastheadOperatorSet::ContainsOperator(const Stringy& dbname) const {
  for (const MastheadOperator& op : m_operators) {
    if (SameBytesIgnoringCase(op.dbname, dbname)) return true;
  }
  return false;
}
