// libFuzzer target over the URL parser, the resolver and the file-URL
// mapping. The input is one URL text; when it holds a line feed, the text
// before it is also resolved against the text after it, else against a fixed
// base. Only the URL errors may escape the functions under test, and the
// properties checked below must hold for every input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FileURL.h"
#include "PercentEncoding.h"
#include "URL.h"
#include "URLBuilder.h"
#include "URLInfo.h"

namespace urlfuzz {

inline void Require(bool condition) {
  if (!condition) std::abort();
}

// Reads every part, walks the path both ways and compares the view with
// itself; a missing part may only throw its URL error.
inline void ReadEverything(const URLInfo& info) {
  Require(info == info);
  try { info.Scheme(); } catch (const InvalidURLInfoUse&) {}
  try { info.SchemeSpecificPart(); } catch (const InvalidURLInfoUse&) {}
  try { info.Authority(); } catch (const InvalidURLInfoUse&) {}
  try { info.UserInfo(); } catch (const InvalidURLInfoUse&) {}
  try { info.Host(); } catch (const InvalidURLInfoUse&) {}
  try { info.Port(); } catch (const InvalidURLInfoUse&) {}
  try { info.Query(); } catch (const InvalidURLInfoUse&) {}
  try { info.Fragment(); } catch (const InvalidURLInfoUse&) {}
  info.TextWithoutFragment();
  if (!info.HasPath()) return;
  URLPath path = info.Path();
  std::size_t forward = 0, backward = 0;
  for (URLPathLoop loop(path, URLPathLoop::AtStart); !loop.Finished(); ++loop) ++forward;
  for (URLPathLoop loop(path, URLPathLoop::AtEnd); !loop.Finished(); --loop) ++backward;
  Require(forward == backward);
  Require(path == path);
}

inline bool HasDotSegment(const URLPath& path) {
  for (URLPathLoop loop(path, URLPathLoop::AtStart); !loop.Finished(); ++loop) {
    if (loop.Component() == URLPathComponent::dot || loop.Component() == URLPathComponent::dotDot) return true;
  }
  return false;
}

inline void FuzzOneURLInput(const std::uint8_t* data, std::size_t size) {
  ConstData all(data, size);
  URL whole(all);
  Require(whole.TextWithFragment() == all);
  ReadEverything(URLInfo(whole));
  Require(whole == URL(all));

  const void* feed = std::memchr(data, '\n', size);
  ConstData referenceText = feed ? ConstData(data, feed) : all;
  ConstData baseText = feed ? ConstData(static_cast<const std::uint8_t*>(feed) + 1, data + size)
                            : ConstData("http://a/b/c/d;p?q");
  URL reference(referenceText);
  URL base(baseText);
  URLInfo referenceInfo(reference);
  URLInfo baseInfo(base);
  ReadEverything(baseInfo);

  try {
    URL resolved = reference + base;
    URLInfo resolvedInfo(resolved);
    ReadEverything(resolvedInfo);
    Require(resolvedInfo.HasScheme());
  } catch (const InvalidURLInfoUse&) {
  }

  // Relativising against a base and resolving the result gives the URL back
  // whenever both are hierarchical URLs of the same scheme and kind of
  // authority, the base's path is normalised and carries no fragment.
  try {
    URL relative = reference - base;
    ReadEverything(URLInfo(relative));
    bool comparable = referenceInfo.HasScheme() && baseInfo.HasScheme() &&
                      referenceInfo.Scheme() == baseInfo.Scheme() &&
                      referenceInfo.HasAuthority() == baseInfo.HasAuthority() && !baseInfo.HasFragment() &&
                      referenceInfo.HasPath() && baseInfo.HasPath() && !HasDotSegment(baseInfo.Path());
    if (comparable) Require(relative + base == reference);
  } catch (const InvalidURLInfoUse&) {
  }

  if (IsLocalFile(reference)) {
    try {
      ResolveFileURL(reference);
    } catch (const InvalidURLInfoUse&) {
    }
  }

  // A location without NUL bytes survives the trip through its file URL.
  if (!std::memchr(data, 0, size)) {
    std::string text(reinterpret_cast<const char*>(data), size);
    FileLocation location(text.c_str());
    if (std::strcmp(location.FullPathName(), "/") != 0) {
      URL fileURL = MakeFileURL(location);
      Require(IsLocalFile(fileURL));
      Require(std::strcmp(ResolveFileURL(fileURL).FullPathName(), location.FullPathName()) == 0);
    }
  }

  Stringy encoded = PercentEncode(all);
  Stringy decoded = PercentDecode(ConstData(encoded.Text(), encoded.GetLength()));
  Require(ConstData(decoded.Text(), decoded.GetLength()) == all);
}

}  // namespace urlfuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  urlfuzz::FuzzOneURLInput(data, size);
  return 0;
}
