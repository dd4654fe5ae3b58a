// URLBuilder: writes a URL part by part and hands it over as a URL.
//
// Parts are added in URL order: scheme, then an opaque part or an authority
// (user information, host, port), then the path, the query and the fragment.
// Plain text is percent-encoded with the class that fits the part; text given
// as URLEncodedData is copied unchanged. While a ":" could still be read as
// the end of a scheme (no scheme, authority, absolute path or "/" between
// components yet), path text is encoded with the classes that escape ":".
//
// The builder does not check the order of calls: text built against it is
// malformed. It reports nothing but an allocation failure, or URLTooLong for a
// text that would pass 4294967294 bytes. Up to 256 bytes are written inside
// the object; longer texts move to a heap block that grows by at least half
// each time and that ReleaseResult hands to the URL without copying.
#pragma once

#include <cstdint>

#include "Ascii.h"
#include "Buffer.h"
#include "Data.h"
#include "URL.h"
#include "URLEncodedData.h"
#include "URLPath.h"

class URLBuilder {
public:
  URLBuilder();
  ~URLBuilder();
  URLBuilder(const URLBuilder&) = delete;
  URLBuilder& operator=(const URLBuilder&) = delete;

  // The scheme literally, then ":".
  void AddScheme(ConstData scheme);
  void AddOpaquePart(ConstData text);  // encoded with Uric
  void AddOpaquePart(URLEncodedData text);
  // "//", the authority, then the "/" that begins the absolute path.
  void AddAuthority(ConstData text);  // encoded with Regname
  void AddAuthority(URLEncodedData text);
  // "//", the user information, then "@".
  void AddUserInfo(ConstData text);  // encoded with UserInfo
  void AddUserInfo(URLEncodedData text);
  // "//" unless user information precedes, then the host literally.
  void AddHost(ConstData host);
  // ":" and the decimal number.
  void AddPort(std::uint32_t port);

  // "/" unless the path is already absolute.
  void MakePathAbsolute();
  void MakePathRelative();
  // "/" when a component was already started.
  void StartPathComponent();
  void AddPath(URLPath path);
  void AddPathComponent(URLPathComponent component);
  // Names and parameters are encoded with PChar, or with RelPChar while a ":"
  // could still end a scheme.
  void AddPathComponentName(ConstData name);
  void AddPathComponentName(URLEncodedData name);
  // ";" and the parameter.
  void AddPathComponentParameter(ConstData parameter);
  void AddPathComponentParameter(URLEncodedData parameter);

  void AddQuery(ConstData query);  // "?", encoded with Uric
  void AddQuery(URLEncodedData query);
  // "?" or "&", name "=" value, both form-encoded: only letters and digits
  // pass, each blank becomes "+".
  void AddQueryElement(ConstData name, ConstData value);
  void AddFragment(ConstData fragment);  // "#", encoded with Uric
  void AddFragment(URLEncodedData fragment);

  // Hands the text over and resets the builder.
  URL ReleaseResult();
  // Frees the heap block and clears every flag.
  void Reset();

  // The appending primitives.
  void AppendLiteral(ConstData text);
  void Append(char c);
  void Append(ConstData text, const ByteSet& allowed);
  void AppendInQuery(ConstData text);

  // The bytes written so far.
  ConstData Written() const { return ConstData(m_storageStart, m_buffer.m_next); }
  // The size of the storage in use.
  std::size_t Capacity() const { return static_cast<std::size_t>(m_buffer.m_end - m_storageStart); }

private:
  static constexpr std::size_t kInlineCapacity = 256;

  // Grows the storage so that at least n more bytes fit.
  void MakeRoom(std::size_t n);

  unsigned char m_inlineStorage[kInlineCapacity];
  unsigned char* m_heapStorage = nullptr;
  Buffer m_buffer;
  unsigned char* m_storageStart = nullptr;

  bool m_hasScheme = false;
  bool m_hasUserInfo = false;
  bool m_hasHost = false;
  bool m_hasPort = false;
  bool m_hasAuthority = false;
  bool m_hasOpaquePart = false;
  bool m_hasAbsolutePath = false;
  bool m_hasRelativePath = false;
  bool m_hasStartedPath = false;
  bool m_hasQuery = false;
  bool m_hasFragment = false;
  bool m_colonAllowed = false;
};
