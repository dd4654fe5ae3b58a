/*
 * Splits a URL into its parts without copying. Scan walks the text once and records where each
 * delimiter stands, and the accessors return the ranges between those positions. A null position
 * means that the part is absent, and asking for it throws the matching exception. The positions
 * point into the URL's own text, so the URL must stay alive and unchanged while a URLInfo or a
 * range taken from it is in use.
 */
#include "URLInfo.h"

#include "Numeral.h"
#include "URL.h"

namespace {

constexpr const char* kNoFragment = "URLInfo: Attempt to use missing Fragment.";
constexpr const char* kNoQuery = "URLInfo: Attempt to use missing Query.";
constexpr const char* kNoPath = "URLInfo: Attempt to use missing Path.";
constexpr const char* kInvalidPort = "URLInfo: Invalid port number.";
constexpr const char* kNoPort = "URLInfo: Attempt to use missing Port.";
constexpr const char* kNoHost = "URLInfo: Attempt to use missing Host.";
constexpr const char* kNoUserInfo = "URLInfo: Attempt to use missing UserInfo.";
constexpr const char* kNoAuthority = "URLInfo: Attempt to use missing Authority.";
constexpr const char* kNoScheme = "URLInfo: Attempt to use missing Scheme.";

}  // namespace

URLInfo::URLInfo(const URL& url) : m_text(url.TextWithFragment()) { Scan(); }

void URLInfo::Scan() {
  m_schemeColon = m_doubleSlash = m_atSign = m_portColon = nullptr;
  m_singleSlash = m_questionMark = m_numberSign = nullptr;
  const unsigned char* start = m_text.m_start;
  for (const unsigned char* p = start; p != m_text.m_end; ++p) {
    bool authorityOpen = m_doubleSlash && !m_singleSlash && !m_questionMark;
    switch (*p) {
      case '#':
        m_numberSign = p;
        // Nothing after the first '#' is a delimiter, so slashes and colons in a fragment are left
        // alone.
        return;
      case '?':
        // IsOpaque is asked in mid-scan and sees only the delimiters found so far. In an opaque
        // URL the '?' stays part of the scheme-specific text.
        if (!m_questionMark && !IsOpaque()) m_questionMark = p;
        break;
      case '@':
        if (authorityOpen) {
          m_atSign = p;
          m_portColon = nullptr;  // that colon was in the user information
        }
        break;
      case ':':
        if (m_singleSlash || m_questionMark) break;
        if (m_doubleSlash) {
          if (!m_portColon) m_portColon = p;
        } else if (!m_schemeColon) {
          m_schemeColon = p;
        }
        break;
      case '/':
        if (m_questionMark) break;
        if (p == start || (m_schemeColon && p == m_schemeColon + 1)) {
          m_singleSlash = p;
        } else if (!m_doubleSlash && m_singleSlash && p == m_singleSlash + 1) {
          // The first of the two slashes is kept, which is why the accessors add 2 to get past
          // them. Clearing m_singleSlash lets the next slash begin the path.
          m_doubleSlash = m_singleSlash;
          m_singleSlash = nullptr;
        } else if (authorityOpen) {
          m_singleSlash = p;
        }
        break;
      default:
        break;
    }
  }
}

// A colon with nothing after it is no port, though Host still ends before it. EndOfAuthority
// cannot throw here, as m_portColon is only set once m_doubleSlash is.
bool URLInfo::HasPort() const { return m_portColon && EndOfAuthority() - m_portColon > 1; }

// The '?' is tested first because it always stands before the '#', where the scan stops.
const unsigned char* URLInfo::EndOfPath() const {
  if (m_questionMark) return m_questionMark;
  if (m_numberSign) return m_numberSign;
  return TextEnd();
}

ConstData URLInfo::Scheme() const {
  if (!m_schemeColon) throw NoSchemeError(kNoScheme);
  return ConstData(m_text.m_start, m_schemeColon);
}

URLEncodedData URLInfo::SchemeSpecificPart() const {
  if (!m_schemeColon) throw NoSchemeError(kNoScheme);
  return URLEncodedData(ConstData(m_schemeColon + 1, m_numberSign ? m_numberSign : TextEnd()));
}

const unsigned char* URLInfo::EndOfAuthority() const {
  if (!m_doubleSlash) throw NoAuthorityError(kNoAuthority);
  if (m_singleSlash) return m_singleSlash;
  return EndOfPath();
}

URLEncodedData URLInfo::Authority() const {
  const unsigned char* end = EndOfAuthority();
  return URLEncodedData(ConstData(m_doubleSlash + 2, end));
}

URLEncodedData URLInfo::UserInfo() const {
  if (!m_doubleSlash) throw NoAuthorityError(kNoAuthority);
  if (!m_atSign) throw NoUserInfoError(kNoUserInfo);
  return URLEncodedData(ConstData(m_doubleSlash + 2, m_atSign));
}

ConstData URLInfo::Host() const {
  if (!m_doubleSlash) throw NoHostError(kNoHost);
  const unsigned char* start = m_atSign ? m_atSign + 1 : m_doubleSlash + 2;
  return ConstData(start, m_portColon ? m_portColon : EndOfAuthority());
}

std::uint32_t URLInfo::Port() const {
  if (!HasPort()) throw NoPortError(kNoPort);
  std::uint32_t value = 0;
  const unsigned char* end = EndOfAuthority();
  for (const unsigned char* p = m_portColon + 1; p != end; ++p) {
    // Both steps are checked before they are done, so a value past 32 bits throws instead of
    // wrapping: 4294967295 is accepted and 4294967296 fails at its last digit. There is no tighter
    // limit for port numbers here.
    if (!CanMultiply(value, std::uint32_t{10}) || *p < '0' || *p > '9') throw InvalidPortNumber(kInvalidPort);
    std::uint32_t digit = static_cast<std::uint32_t>(*p - '0');
    if (!CanAdd(value * 10, digit)) throw InvalidPortNumber(kInvalidPort);
    value = value * 10 + digit;
  }
  return value;
}

URLPath URLInfo::Path() const {
  if (!HasPath()) throw NoPathError(kNoPath);
  // A path with no leading slash starts at the beginning of the text.
  const unsigned char* start = m_singleSlash ? m_singleSlash : m_text.m_start;
  return URLPath(ConstData(start, EndOfPath()));
}

URLEncodedData URLInfo::Query() const {
  // A bare '?' counts as a query that is present but empty.
  if (!m_questionMark) throw NoQueryError(kNoQuery);
  return URLEncodedData(ConstData(m_questionMark + 1, m_numberSign ? m_numberSign : TextEnd()));
}

URLEncodedData URLInfo::Fragment() const {
  if (!m_numberSign) throw NoFragmentError(kNoFragment);
  return URLEncodedData(ConstData(m_numberSign + 1, TextEnd()));
}

ConstData URLInfo::TextWithoutFragment() const {
  return ConstData(m_text.m_start, m_numberSign ? m_numberSign : TextEnd());
}

// Presence is compared before each value, because the accessors throw for a missing part.
// Authorities are compared as text, so "h:80" and "h" differ even under http.
bool operator==(const URLInfo& a, const URLInfo& b) {
  if (a.HasScheme() != b.HasScheme()) return false;
  if (a.HasScheme() && a.Scheme() != b.Scheme()) return false;
  if (a.IsOpaque() != b.IsOpaque()) return false;
  if (a.IsOpaque()) return a.SchemeSpecificPart() == b.SchemeSpecificPart();
  if (a.HasAuthority() != b.HasAuthority()) return false;
  if (a.HasAuthority() && a.Authority() != b.Authority()) return false;
  if (a.HasPath() != b.HasPath()) return false;
  if (a.HasPath() && a.Path() != b.Path()) return false;
  if (a.HasQuery() != b.HasQuery()) return false;
  if (a.HasQuery() && a.Query() != b.Query()) return false;
  if (a.HasFragment() != b.HasFragment()) return false;
  if (a.HasFragment() && a.Fragment() != b.Fragment()) return false;
  return true;
}
