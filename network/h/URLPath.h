// The path of a URL, its components, and a two-way loop over them.
//
// URLPath is the range of a path's text. Its relative part (the path without
// a leading "/") is cut at every "/" into components; a trailing "/" gives a
// last, empty component and "a//b" has an empty middle one, while an empty
// relative part has no components at all. A component's name runs up to its
// first ";", its parameters are the rest, the ";" included. Names compare
// after percent-decoding, parameters byte for byte. Everything here is a view
// into text owned elsewhere; nothing is copied or allocated.
#pragma once

#include <cstdint>

#include "Data.h"
#include "URLEncodedData.h"

class URLPath {
public:
  URLPath() = default;
  explicit URLPath(ConstData text) : m_text(text) {}

  ConstData Text() const { return m_text; }
  // Non-empty and beginning with "/".
  bool IsAbsolute() const { return !m_text.Empty() && m_text[0] == '/'; }
  // The path without its first "/" (the whole path when not absolute).
  ConstData RelativePart() const { return IsAbsolute() ? m_text.From(1) : m_text; }

private:
  ConstData m_text;
};

class URLPathComponent {
public:
  constexpr URLPathComponent() = default;
  explicit URLPathComponent(ConstData text) : URLPathComponent(text.m_start, text.m_end) {}
  constexpr URLPathComponent(const unsigned char* start, const unsigned char* end)
      : m_start(start), m_nameEnd(Scan(start, end)), m_parametersStart(m_nameEnd), m_end(end) {}

  ConstData FullText() const { return ConstData(m_start, m_end); }
  ConstData Name() const { return ConstData(m_start, m_nameEnd); }
  // From the first ";" (included) to the end; empty without one.
  ConstData Parameters() const { return ConstData(m_parametersStart, m_end); }
  const unsigned char* Start() const { return m_start; }
  const unsigned char* End() const { return m_end; }

  // "." and "..", without parameters.
  static const URLPathComponent dot;
  static const URLPathComponent dotDot;

private:
  // The first ";" of the component, or its end.
  static constexpr const unsigned char* Scan(const unsigned char* p, const unsigned char* end) {
    while (p != end && *p != ';') ++p;
    return p;
  }

  const unsigned char* m_start = nullptr;
  const unsigned char* m_nameEnd = nullptr;
  const unsigned char* m_parametersStart = nullptr;
  const unsigned char* m_end = nullptr;
};

// Names equal after percent-decoding and parameters byte for byte identical.
bool operator==(const URLPathComponent& a, const URLPathComponent& b);
inline bool operator!=(const URLPathComponent& a, const URLPathComponent& b) { return !(a == b); }

class URLPathLoop {
public:
  enum Where { AtStart, AtEnd };

  // Stands on the first or the last component of the path's relative part;
  // finished at once when that part is empty.
  URLPathLoop(const URLPath& path, Where where);

  bool Finished() const { return m_finished; }
  // The component the loop stands on (the last one it stood on once finished).
  const URLPathComponent& Component() const { return m_component; }

  // To the next component; finished after the last.
  URLPathLoop& operator++();
  // To the previous component; finished before the first.
  URLPathLoop& operator--();

private:
  const unsigned char* m_start;
  const unsigned char* m_end;
  URLPathComponent m_component;
  bool m_finished;

  friend bool operator==(const URLPathLoop& a, const URLPathLoop& b);
};

// True when a is not finished and both stand on the same component start, or
// when both are finished.
bool operator==(const URLPathLoop& a, const URLPathLoop& b);
inline bool operator!=(const URLPathLoop& a, const URLPathLoop& b) { return !(a == b); }

// Byte-identical texts, or the same absoluteness and the same number of
// components, each pair equal as components.
bool operator==(const URLPath& a, const URLPath& b);
inline bool operator!=(const URLPath& a, const URLPath& b) { return !(a == b); }
