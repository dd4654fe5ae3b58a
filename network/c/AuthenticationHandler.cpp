/*
 * Answers an HTTP Basic challenge with the stored user and password, for either a proxy or a
 * server. GetAuthorization looks for the Basic scheme in the challenge, picks the credentials by
 * status code and has EncodeBasicAuthorization build the header value, which it copies out
 * together with the realm. Set replaces the credentials between requests. Null strings are stored
 * as empty ones, and an empty user or password means that no answer is given.
 */
#include "AuthenticationHandler.h"

#include <cstring>
#include <string>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Only text is folded to lower case, so prefix must be given in lower case. A text shorter than
// the prefix fails at its NUL, and nothing behind it is read.
bool StartsWithIgnoringCase(const char* text, const char* prefix) {
  for (; *prefix; ++text, ++prefix) {
    char a = *text, b = *prefix;
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

// Copies at most size - 1 bytes and a NUL.
void CopyCut(char* target, unsigned long size, const char* text, unsigned long length) {
  // A size of 0 must be caught here, because size - 1 would wrap to a huge number.
  if (!target || size == 0) return;
  if (length > size - 1) length = size - 1;
  std::memcpy(target, text, length);
  target[length] = '\0';
}

// Standard base64 with its "=" padding: proxies refuse the value without it.
std::string Base64(const unsigned char* bytes, std::size_t count) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((count + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= count; i += 3) {
    // Three bytes form 24 bits, read as four 6-bit indexes: "a:b" is 61 3a 62, which gives 24, 19,
    // 41 and 34, or "YTpi".
    unsigned long group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += alphabet[(group >> 18) & 63];
    out += alphabet[(group >> 12) & 63];
    out += alphabet[(group >> 6) & 63];
    out += alphabet[group & 63];
  }
  // One byte left over fills two characters and two left over fill three; "=" brings the group to
  // four.
  if (count - i == 1) {
    unsigned long group = bytes[i] << 16;
    out += alphabet[(group >> 18) & 63];
    out += alphabet[(group >> 12) & 63];
    out += "==";
  } else if (count - i == 2) {
    unsigned long group = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out += alphabet[(group >> 18) & 63];
    out += alphabet[(group >> 12) & 63];
    out += alphabet[(group >> 6) & 63];
    out += '=';
  }
  return out;
}

}  // namespace

AuthenticationHandler::AuthenticationHandler(const char* proxyUser, const char* proxyPassword, const char* user,
                                             const char* password, const char* proxyHost, std::uint16_t proxyPort)
    : m_proxyUser(proxyUser ? proxyUser : ""),
      m_proxyPassword(proxyPassword ? proxyPassword : ""),
      m_user(user ? user : ""),
      m_password(password ? password : ""),
      m_proxyHost(proxyHost ? proxyHost : ""),
      m_proxyPort(proxyPort) {}

void AuthenticationHandler::Set(const char* proxyUser, const char* proxyPassword, const char* user,
                                const char* password, const char* proxyHost, std::uint16_t proxyPort) {
  const char* pu = proxyUser ? proxyUser : "";
  const char* pp = proxyPassword ? proxyPassword : "";
  const char* ph = proxyHost ? proxyHost : "";
  // An empty proxy user, password or host never counts as the same, so such a call stores
  // everything anew.
  bool same = *pu && *pp && *ph && m_proxyUser == pu && m_proxyPassword == pp && m_proxyHost == ph &&
              m_proxyPort == proxyPort;
  if (same) return;
  // Cleared on a change, so that no value belonging to the old proxy data stays behind.
  m_proxyAuthorization = Stringy();
  m_proxyUser = pu;
  m_proxyPassword = pp;
  m_user = user ? user : "";
  m_password = password ? password : "";
  m_proxyHost = ph;
  m_proxyPort = proxyPort;
}

bool AuthenticationHandler::GetAuthorization(const char* challenge, const char*, const char*, char* authorization,
                                             unsigned long authorizationSize, char* realm, unsigned long realmSize,
                                             bool firstAttempt, int status) const {
  // A repeated attempt gets no answer, so credentials that were just refused are not offered
  // again.
  if (!firstAttempt || !challenge || !authorization || authorizationSize == 0) return false;

  // In "NTLM, Basic realm=x" the scan moves on to the blank at index 5, finds "Basic" behind it
  // and leaves at on the blank before "realm".
  const char* at = challenge;
  for (;;) {
    const char* p = at;
    while (IsBlank(*p)) ++p;
    if (!*p) return false;
    if (StartsWithIgnoringCase(p, "basic")) {
      at = p + 5;
      break;
    }
    ++at;
  }
  while (IsBlank(*at)) ++at;
  const char* realmStart = "";
  unsigned long realmLength = 0;
  // The realm is taken only when it comes first after the scheme; otherwise it stays empty.
  // Quotation marks around it are kept.
  if (StartsWithIgnoringCase(at, "realm=")) {
    realmStart = at + 6;
    const char* comma = std::strchr(realmStart, ',');
    realmLength = comma ? static_cast<unsigned long>(comma - realmStart) : std::strlen(realmStart);
    if (realmLength > 1023) realmLength = 1023;
  }

  // 407 is the proxy's demand for authentication; any other status uses the server's credentials.
  const Stringy& user = status == 407 ? m_proxyUser : m_user;
  const Stringy& password = status == 407 ? m_proxyPassword : m_password;
  if (user.GetLength() == 0 || password.GetLength() == 0) return false;

  // Large enough for the longest value: 253 characters and the colon encode to 340, and with
  // "Basic " and the NUL that makes 347.
  char value[1024];
  if (!EncodeBasicAuthorization(value, sizeof value, user.Text(), password.Text())) return false;
  CopyCut(authorization, authorizationSize, value, std::strlen(value));
  // The realm is optional for the caller: with a null buffer or size 0 CopyCut writes nothing.
  CopyCut(realm, realmSize, realmStart, realmLength);
  return true;
}

bool AuthenticationHandler::EncodeBasicAuthorization(char* output, unsigned long outputSize, const char* user,
                                                     const char* password) const {
  if (!output) return false;
  const std::size_t userLength = user ? std::strlen(user) : 0;
  const std::size_t passwordLength = password ? std::strlen(password) : 0;
  if (userLength + passwordLength > 253) return false;
  std::string pair;
  pair.reserve(userLength + passwordLength + 1);
  pair.append(user ? user : "", userLength);
  pair += ':';
  pair.append(password ? password : "", passwordLength);
  std::string encoded = Base64(reinterpret_cast<const unsigned char*>(pair.data()), pair.size());
  // The size must exceed the text by at least one byte for the NUL, which the second memcpy copies
  // along.
  if (outputSize <= 6 + encoded.size()) return false;
  std::memcpy(output, "Basic ", 6);
  std::memcpy(output + 6, encoded.c_str(), encoded.size() + 1);
  return true;
}
