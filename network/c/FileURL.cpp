/*
 * Converts between file locations and file URLs: a full path is split at its slashes into URL path
 * components, and a URL's components are decoded and joined again into a path.
 */
#include "FileURL.h"

#include <cstring>

#include "PercentEncoding.h"
#include "Stringy.h"
#include "URLBuilder.h"

namespace {

constexpr const char* kInvalidComponent = "URLInfo: File URL path component does not decode to a file name.";

bool IsDotName(ConstData name) { return name == ConstData(".") || name == ConstData(".."); }

// The decoded name of one component, refused when decoding alone would make
// it a different path than a single file name.
Stringy DecodedFileName(const URLPathComponent& component) {
  ConstData name = component.Name();
  Stringy decoded = URLToStringy(name);
  ConstData bytes(decoded.Text(), decoded.GetLength());
  // "a%2Fb" would turn into two names, a decoded zero byte would cut the path short, and "%2E%2E"
  // would climb a directory. Dots written plainly pass.
  if (std::memchr(bytes.m_start, '/', bytes.Length()) || std::memchr(bytes.m_start, '\0', bytes.Length()) ||
      (IsDotName(bytes) && !IsDotName(name))) {
    throw InvalidFileURLComponent(kInvalidComponent);
  }
  return decoded;
}

}  // namespace

bool IsLocalFile(const URLInfo& info) {
  return info.HasScheme() && Ascii::EqualIgnoringCase(info.Scheme(), "file") && info.HasAuthority();
}

bool IsLocalFile(const URL& url) {
  if (url.TextWithFragment().Empty()) return false;
  return IsLocalFile(URLInfo(url));
}

URL MakeFileURL(const FileLocation& location) {
  URLBuilder builder;
  builder.AddScheme("file");
  builder.AddAuthority(ConstData(""));
  builder.MakePathAbsolute();
  ConstData path(location.FullPathName());
  const unsigned char* piece = path.m_start;
  for (const unsigned char* p = path.m_start; p != path.m_end; ++p) {
    if (*p == '/') {
      builder.AddPathComponentName(ConstData(piece, p));
      piece = p + 1;
    }
  }
  // "a/b" leaves b for this line, while "a/b/" has nothing left and gets no empty last component.
  if (piece != path.m_end) builder.AddPathComponentName(ConstData(piece, path.m_end));
  return builder.ReleaseResult();
}

// Only the path is read here, so scheme and authority are for the caller to test with IsLocalFile.
FileLocation ResolveFileURL(const URLInfo& info) {
  URLPath path = info.Path();
  Stringy result;
  for (URLPathLoop loop(path, URLPathLoop::AtStart); !loop.Finished(); ++loop) {
    result += DecodedFileName(loop.Component());
    // The last name gets a slash too, whether it is a file or a directory.
    result += '/';
  }
  if (result.GetLength() == 0) return FileLocation();
  return MakeFileLocation(result.Text());
}

FileLocation ResolveFileURL(const URL& url) { return ResolveFileURL(URLInfo(url)); }
