// URL: the system's one value type for an address.
//
// A URL owns a copy of its text (no terminating NUL) and does no parsing or
// validation; lay a URLInfo over it to read its parts. The empty text is held
// as no text at all, and both read as the empty range. Texts are at most
// 4294967294 bytes (URLTooLong beyond). Two URLs are equal when their texts
// are identical or their parsed parts agree after percent-decoding (see
// URLInfo).
//
// Resolution (+, +=) reads a relative reference against an absolute base as
// RFC 2396 section 5.2 does, except that the dot segments of a merged path
// are removed as RFC 3986 section 5.2.4 does ("g/../h" against s://h/a/b/c
// gives s://h/a/b/h, "g/." gives s://h/a/b/g/). An absolute path is taken as
// it stands, a reference of only a query keeps the base's folder (?y gives
// s://h/a/b/?y) and an authority always brings the path's first "/" (//k
// gives s://k/). Relativisation (-, -=) is its inverse: for two hierarchical
// URLs of one scheme, both with or both without an authority, and a base
// without a fragment or dot segments, resolving (full - base) against base
// gives a URL equal to full. Where a relative text could not say that, full's
// path is written as absolute. Both throw NeedAbsolute or OpaqueError for the
// wrong kind of URL, and NoPathError where a path they must read is missing.
#pragma once

#include <cstdint>

#include "Data.h"
#include "URLEncoder.h"

class URLInfo;
class URLBuilder;

class URL {
public:
  URL() = default;
  explicit URL(ConstData text);
  URL(const URL& other);
  URL(URL&& other) noexcept;
  ~URL();

  URL& operator=(const URL& other);
  URL& operator=(URL&& other) noexcept;
  // Replaces the text; the block is reused when the new text is not longer.
  URL& operator=(ConstData text);

  // The whole text, fragment included; the empty range for no text.
  ConstData TextWithFragment() const { return ConstData(m_text, m_length); }

  // When this URL has no scheme, replaces it by its resolution against base.
  URL& operator+=(const URL& base);
  // Replaces this URL by its form relative to base.
  URL& operator-=(const URL& base);

private:
  friend class URLBuilder;
  // Takes over a block made with new[] that holds length bytes of text.
  URL(unsigned char* block, std::uint32_t length) : m_text(block), m_length(length) {}
  void Assign(ConstData text);

  unsigned char* m_text = nullptr;  // exactly m_length bytes, or null
  std::uint32_t m_length = 0;
};

bool operator==(const URL& a, const URL& b);
inline bool operator!=(const URL& a, const URL& b) { return !(a == b); }

// The reference itself when it has a scheme, else its resolution against base.
URL operator+(const URL& reference, const URL& base);
URL operator+(const URLInfo& reference, const URLInfo& base);
// full relative to base; may be empty.
URL operator-(const URL& full, const URL& base);
URL operator-(const URLInfo& full, const URLInfo& base);
