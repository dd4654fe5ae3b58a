// URLInfo: the parse view of a URL text (RFC 2396 components).
//
// One pass over the text records where the scheme, authority (user
// information, host, port), path, query and fragment begin; nothing is copied,
// allocated or validated, and the accessors return ranges of the viewed text,
// which must outlive the view. Components that may hold escapes come back
// still encoded. There is no bracketed IPv6 host form: the first ":" after
// "//" outside the user information is the port colon. Asking for a part the
// URL does not have throws the matching error below; the view is unchanged.
//
// Two views compare equal when their parts agree after percent-decoding,
// except the scheme (byte for byte, letter case included) and path
// parameters (byte for byte).
#pragma once

#include <cstdint>

#include "Data.h"
#include "Exceptions.h"
#include "URLEncodedData.h"
#include "URLPath.h"

class URL;

// The misuses of a URL view; each carries its message.
DECLARE_MESSAGE_EXCEPTION(InvalidURLInfoUse, ExceptionPL);
DECLARE_MESSAGE_EXCEPTION(InvalidPortNumber, InvalidURLInfoUse);
DECLARE_MESSAGE_EXCEPTION(NeedAbsolute, InvalidURLInfoUse);
DECLARE_MESSAGE_EXCEPTION(OpaqueError, InvalidURLInfoUse);
DECLARE_MESSAGE_EXCEPTION(NoSchemeError, InvalidURLInfoUse);
DECLARE_MESSAGE_EXCEPTION(NoAuthorityError, InvalidURLInfoUse);
DECLARE_MESSAGE_EXCEPTION(NoUserInfoError, InvalidURLInfoUse);
DECLARE_MESSAGE_EXCEPTION(NoHostError, InvalidURLInfoUse);
DECLARE_MESSAGE_EXCEPTION(NoPortError, InvalidURLInfoUse);
DECLARE_MESSAGE_EXCEPTION(NoPathError, InvalidURLInfoUse);
DECLARE_MESSAGE_EXCEPTION(NoQueryError, InvalidURLInfoUse);
DECLARE_MESSAGE_EXCEPTION(NoFragmentError, InvalidURLInfoUse);

class URLInfo {
public:
  explicit URLInfo(ConstData text) : m_text(text) { Scan(); }
  // Views the URL's whole text; the URL must not change while the view lives.
  explicit URLInfo(const URL& url);

  // Records the seven positions again from the text.
  void Scan();

  ConstData Text() const { return m_text; }

  bool HasScheme() const { return m_schemeColon != nullptr; }
  bool HasAuthority() const { return m_doubleSlash != nullptr; }
  bool HasUserInfo() const { return m_atSign != nullptr; }
  bool HasQuery() const { return m_questionMark != nullptr; }
  bool HasFragment() const { return m_numberSign != nullptr; }
  bool HasAbsolutePath() const { return m_singleSlash != nullptr; }
  bool IsAbsolute() const { return HasScheme(); }
  // A scheme, no authority and no absolute path.
  bool IsOpaque() const { return HasScheme() && !HasAuthority() && !HasAbsolutePath(); }
  // Neither scheme nor authority: the text before the query is a path.
  bool HasRelativePath() const { return !HasScheme() && !HasAuthority(); }
  bool HasPath() const { return HasAbsolutePath() || HasRelativePath(); }
  // A port colon with at least one byte after it inside the authority.
  bool HasPort() const;

  ConstData Scheme() const;                     // NoSchemeError
  URLEncodedData SchemeSpecificPart() const;    // NoSchemeError
  const unsigned char* EndOfAuthority() const;  // NoAuthorityError
  URLEncodedData Authority() const;             // NoAuthorityError
  URLEncodedData UserInfo() const;              // NoAuthorityError, NoUserInfoError
  // The literal host text, not decoded.
  ConstData Host() const;  // NoHostError
  // The decimal port, up to 4294967295; ranges are the caller's to check.
  std::uint32_t Port() const;  // NoPortError, InvalidPortNumber
  URLPath Path() const;        // NoPathError
  URLEncodedData Query() const;     // NoQueryError
  URLEncodedData Fragment() const;  // NoFragmentError
  ConstData TextWithoutFragment() const;

private:
  const unsigned char* TextEnd() const { return m_text.m_end; }
  // questionMark, else numberSign, else the text end.
  const unsigned char* EndOfPath() const;

  ConstData m_text;
  const unsigned char* m_schemeColon = nullptr;
  const unsigned char* m_doubleSlash = nullptr;
  const unsigned char* m_atSign = nullptr;
  const unsigned char* m_portColon = nullptr;
  const unsigned char* m_singleSlash = nullptr;
  const unsigned char* m_questionMark = nullptr;
  const unsigned char* m_numberSign = nullptr;
};

bool operator==(const URLInfo& a, const URLInfo& b);
inline bool operator!=(const URLInfo& a, const URLInfo& b) { return !(a == b); }
