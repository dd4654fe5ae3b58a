/*
 * Assembles a URL piece by piece in a buffer that starts inline and moves to the heap when it is
 * outgrown. The pieces are appended in the order of the calls, so callers must go from scheme to
 * authority, path, query and fragment; the flags record what has been written and decide which
 * separators are still needed. Raw text given as ConstData to the part methods is mostly escaped,
 * while URLEncodedData is taken as already escaped. ReleaseResult hands over the text and leaves
 * the builder empty for reuse.
 */
#include "URLBuilder.h"

#include <cstring>

#include "Numeral.h"
#include "URLEncoder.h"

namespace {

// The longest text a URL can hold.
constexpr std::size_t kMaxURLLength = UINT32_MAX - 1;

}  // namespace

URLBuilder::URLBuilder() { Reset(); }

URLBuilder::~URLBuilder() { delete[] m_heapStorage; }

void URLBuilder::Reset() {
  delete[] m_heapStorage;
  m_heapStorage = nullptr;
  m_storageStart = m_inlineStorage;
  m_buffer = Buffer(m_inlineStorage, kInlineCapacity);
  // m_colonAllowed starts false because a colon in the first component of a relative path would be
  // read as the end of a scheme. Writing a scheme or a slash lifts that.
  m_hasScheme = m_hasUserInfo = m_hasHost = m_hasPort = m_hasAuthority = m_hasOpaquePart = false;
  m_hasAbsolutePath = m_hasRelativePath = m_hasStartedPath = m_hasQuery = m_hasFragment = false;
  m_colonAllowed = false;
}

// Ensures n unused bytes, growing by the shortfall or by half the capacity, whichever is larger.
// With capacity 100, 90 bytes written and n = 30, the shortfall is 20 and half is 50, so the new
// capacity is 150.
void URLBuilder::MakeRoom(std::size_t n) {
  std::size_t room = m_buffer.UnusedLength();
  if (room >= n) return;
  std::size_t written = m_buffer.UsedLength();
  // Written as a subtraction so that a huge n cannot overflow the sum. It also means that the cap
  // below still leaves room for n bytes.
  if (n > kMaxURLLength - written) throw URLTooLong();
  std::size_t capacity = Capacity();
  std::size_t growth = n - room > capacity / 2 ? n - room : capacity / 2;
  std::size_t newCapacity = capacity + growth;
  if (newCapacity > kMaxURLLength) newCapacity = kMaxURLLength;
  unsigned char* block = new unsigned char[newCapacity];
  if (written) std::memcpy(block, m_storageStart, written);
  delete[] m_heapStorage;
  m_heapStorage = block;
  m_storageStart = block;
  m_buffer.m_start = block;
  m_buffer.m_next = block + written;
  m_buffer.m_end = block + newCapacity;
}

void URLBuilder::AppendLiteral(ConstData text) {
  MakeRoom(text.Length());
  m_buffer << text;
}

void URLBuilder::Append(char c) {
  MakeRoom(1);
  m_buffer << c;
}

void URLBuilder::Append(ConstData text, const ByteSet& allowed) {
  // An escaped byte takes three bytes at most, so 10 bytes with 30 unused need no counting. With
  // 29 the exact length is worked out first, because the encoder stops quietly when the buffer is
  // full.
  if (m_buffer.UnusedLength() / 3 < text.Length()) MakeRoom(URLEncoder::EncodedLength(text, allowed));
  URLEncoder encoder(allowed);
  ConstBuffer in(text);
  encoder(in, m_buffer);
}

// Spaces become '+' and other bytes outside letters and digits are escaped, so "a b&c" gives
// "a+b%26c". The loop visits the end position as well, to write the last run.
void URLBuilder::AppendInQuery(ConstData text) {
  const unsigned char* run = text.m_start;
  for (const unsigned char* p = text.m_start;; ++p) {
    if (p == text.m_end || *p == ' ') {
      if (p != run) Append(ConstData(run, p), Ascii::Alphanumeric());
      if (p == text.m_end) return;
      Append('+');
      run = p + 1;
    }
  }
}

void URLBuilder::AddScheme(ConstData scheme) {
  AppendLiteral(scheme);
  Append(':');
  m_hasScheme = true;
  m_colonAllowed = true;
}

void URLBuilder::AddOpaquePart(ConstData text) {
  Append(text, URLEncoder::Uric());
  m_hasOpaquePart = true;
}

void URLBuilder::AddOpaquePart(URLEncodedData text) {
  AppendLiteral(text.EncodedText());
  m_hasOpaquePart = true;
}

void URLBuilder::AddAuthority(ConstData text) {
  AppendLiteral("//");
  Append(text, URLEncoder::Regname());
  Append('/');
  // The slash just written already starts the path, so MakePathAbsolute must not add another.
  m_hasAuthority = m_hasAbsolutePath = m_colonAllowed = true;
}

void URLBuilder::AddAuthority(URLEncodedData text) {
  AppendLiteral("//");
  AppendLiteral(text.EncodedText());
  Append('/');
  m_hasAuthority = m_hasAbsolutePath = m_colonAllowed = true;
}

void URLBuilder::AddUserInfo(ConstData text) {
  AppendLiteral("//");
  Append(text, URLEncoder::UserInfo());
  Append('@');
  m_hasUserInfo = true;
}

void URLBuilder::AddUserInfo(URLEncodedData text) {
  AppendLiteral("//");
  AppendLiteral(text.EncodedText());
  Append('@');
  m_hasUserInfo = true;
}

void URLBuilder::AddHost(ConstData host) {
  // AddUserInfo has already written the two slashes, so it must come before AddHost.
  if (!m_hasUserInfo) AppendLiteral("//");
  AppendLiteral(host);
  m_hasHost = true;
}

void URLBuilder::AddPort(std::uint32_t port) {
  Append(':');
  AppendLiteral(MakeAsciiDecimalNumeral(port, 1));
  m_hasPort = true;
}

void URLBuilder::MakePathAbsolute() {
  if (!m_hasAbsolutePath) Append('/');
  m_hasAbsolutePath = true;
  m_colonAllowed = true;
}

void URLBuilder::MakePathRelative() { m_hasRelativePath = true; }

// Writes a slash between components but none before the first. After AddHost, a caller that begins
// with a component instead of AddPath has to call MakePathAbsolute itself.
void URLBuilder::StartPathComponent() {
  if (m_hasStartedPath) {
    Append('/');
    m_colonAllowed = true;
  }
}

void URLBuilder::AddPath(URLPath path) {
  if (!m_hasStartedPath && (m_hasAuthority || m_hasHost)) MakePathAbsolute();
  if (path.IsAbsolute()) {
    MakePathAbsolute();
  } else {
    StartPathComponent();
  }
  if (!m_colonAllowed) {
    // Reached only when no slash has been written yet. The first component has its colons escaped;
    // the slash before the second sets m_colonAllowed, and the rest is copied as it is.
    for (URLPathLoop loop(path, URLPathLoop::AtStart); !loop.Finished(); ++loop) AddPathComponent(loop.Component());
  } else {
    AppendLiteral(path.RelativePart());
    m_hasStartedPath = true;
  }
}

void URLBuilder::AddPathComponent(URLPathComponent component) {
  StartPathComponent();
  if (m_colonAllowed) {
    AppendLiteral(component.FullText());
  } else {
    // '%' is let through here so that escapes already in the component are not escaped again.
    Append(component.FullText(), URLEncoder::RelSegmentPlusPercent());
  }
  m_hasStartedPath = true;
}

void URLBuilder::AddPathComponentName(ConstData name) {
  StartPathComponent();
  Append(name, m_colonAllowed ? URLEncoder::PChar() : URLEncoder::RelPChar());
  m_hasStartedPath = true;
}

void URLBuilder::AddPathComponentName(URLEncodedData name) {
  StartPathComponent();
  if (m_colonAllowed) {
    AppendLiteral(name.EncodedText());
  } else {
    Append(name.EncodedText(), URLEncoder::RelPCharPlusPercent());
  }
  m_hasStartedPath = true;
}

void URLBuilder::AddPathComponentParameter(ConstData parameter) {
  Append(';');
  Append(parameter, m_colonAllowed ? URLEncoder::PChar() : URLEncoder::RelPChar());
  m_hasStartedPath = true;
}

void URLBuilder::AddPathComponentParameter(URLEncodedData parameter) {
  Append(';');
  if (m_colonAllowed) {
    AppendLiteral(parameter.EncodedText());
  } else {
    Append(parameter.EncodedText(), URLEncoder::RelPCharPlusPercent());
  }
  m_hasStartedPath = true;
}

void URLBuilder::AddQuery(ConstData query) {
  Append('?');
  Append(query, URLEncoder::Uric());
  m_hasQuery = true;
}

void URLBuilder::AddQuery(URLEncodedData query) {
  Append('?');
  AppendLiteral(query.EncodedText());
  m_hasQuery = true;
}

void URLBuilder::AddQueryElement(ConstData name, ConstData value) {
  // After AddQuery or an earlier element the separator is '&', so two elements give "?a=1&b=2".
  Append(m_hasQuery ? '&' : '?');
  AppendInQuery(name);
  Append('=');
  AppendInQuery(value);
  m_hasQuery = true;
}

void URLBuilder::AddFragment(ConstData fragment) {
  Append('#');
  Append(fragment, URLEncoder::Uric());
  m_hasFragment = true;
}

void URLBuilder::AddFragment(URLEncodedData fragment) {
  Append('#');
  AppendLiteral(fragment.EncodedText());
  m_hasFragment = true;
}

URL URLBuilder::ReleaseResult() {
  std::uint32_t length = static_cast<std::uint32_t>(m_buffer.UsedLength());
  URL result;
  if (m_heapStorage) {
    result = URL(m_heapStorage, length);
    // The URL now owns the block; without this, Reset would free it.
    m_heapStorage = nullptr;
  } else {
    result = URL(Written());
  }
  Reset();
  return result;
}
