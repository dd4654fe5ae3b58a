/*
 * Walks a path one slash-separated component at a time, in either direction, and compares paths on
 * that basis. A loop holds only pointers into the path text, which must outlive it.
 */
#include "URLPath.h"

namespace {

constexpr unsigned char kDots[] = {'.', '.'};

const unsigned char* NextSlash(const unsigned char* p, const unsigned char* end) {
  while (p != end && *p != '/') ++p;
  return p;
}

// The byte after the last "/" before end, or start.
const unsigned char* AfterPreviousSlash(const unsigned char* start, const unsigned char* end) {
  while (end != start && end[-1] != '/') --end;
  return end;
}

}  // namespace

constexpr URLPathComponent URLPathComponent::dot(kDots, kDots + 1);
constexpr URLPathComponent URLPathComponent::dotDot(kDots, kDots + 2);

bool operator==(const URLPathComponent& a, const URLPathComponent& b) {
  return URLEncodedData(a.Name()) == URLEncodedData(b.Name()) && a.Parameters() == b.Parameters();
}

URLPathLoop::URLPathLoop(const URLPath& path, Where where) {
  ConstData part = path.RelativePart();
  m_start = part.m_start;
  m_end = part.m_end;
  // An empty path is finished from the start, so its component must not be used.
  m_finished = m_start == m_end;
  if (where == AtStart) {
    m_component = URLPathComponent(m_start, NextSlash(m_start, m_end));
  } else {
    m_component = URLPathComponent(AfterPreviousSlash(m_start, m_end), m_end);
  }
}

// "a/b/" yields "a", "b" and then an empty component, since its last slash lies before m_end.
// Running off the end leaves the last component in place and sets m_finished, which stepping back
// does not clear.
URLPathLoop& URLPathLoop::operator++() {
  if (m_component.End() == m_end) {
    m_finished = true;
  } else {
    const unsigned char* next = m_component.End() + 1;
    m_component = URLPathComponent(next, NextSlash(next, m_end));
  }
  return *this;
}

URLPathLoop& URLPathLoop::operator--() {
  if (m_component.Start() == m_start) {
    m_finished = true;
  } else {
    // The byte before a component that is not the first is the slash, which is where the previous
    // one ends.
    const unsigned char* previousEnd = m_component.Start() - 1;
    m_component = URLPathComponent(AfterPreviousSlash(m_start, previousEnd), previousEnd);
  }
  return *this;
}

bool operator==(const URLPathLoop& a, const URLPathLoop& b) {
  if (!a.m_finished) return a.m_component.Start() == b.m_component.Start();
  return b.m_finished;
}

bool operator==(const URLPath& a, const URLPath& b) {
  if (a.Text() == b.Text()) return true;
  // Needed because the loops walk RelativePart, where a leading slash does not show.
  if (a.IsAbsolute() != b.IsAbsolute()) return false;
  URLPathLoop x(a, URLPathLoop::AtStart);
  URLPathLoop y(b, URLPathLoop::AtStart);
  for (; !x.Finished() && !y.Finished(); ++x, ++y) {
    if (x.Component() != y.Component()) return false;
  }
  // Both must run out together: "a/b" and "a/b/" differ by the final empty component. An escaped
  // slash does not split, so "a%2Fb" is one component and differs from "a/b".
  return x.Finished() && y.Finished();
}
