// Resolution of relative references against a base URL, and its inverse.
#include <cstdint>
#include <cstring>
#include <vector>

#include "URL.h"
#include "URLBuilder.h"
#include "URLEncoder.h"
#include "URLInfo.h"

namespace {

constexpr const char* kOpaque = "URLInfo: Attempt to add/subtract to/from an opaque URL.";
constexpr const char* kNotAbsolute = "URLInfo: Attempt to add/subtract to/from a non-absolute URL.";

bool IsDot(const URLPathComponent& c) { return c == URLPathComponent::dot; }
bool IsDotDot(const URLPathComponent& c) { return c == URLPathComponent::dotDot; }

// Merges a relative path with the folder of the base's path and removes the
// dot segments of the result: every "." goes, every ".." takes the component
// before it (none above the root), and a path ending in either ends in "/".
void AddMergedPath(URLBuilder& builder, const URLPath& referencePath, const URLPath& basePath) {
  std::vector<URLPathComponent> components;
  auto take = [&components](const URLPathComponent& c, bool isLast) {
    if (IsDot(c)) {
      if (isLast) components.push_back(URLPathComponent());
    } else if (IsDotDot(c)) {
      if (!components.empty()) components.pop_back();
      if (isLast) components.push_back(URLPathComponent());
    } else {
      components.push_back(c);
    }
  };
  URLPathLoop last(basePath, URLPathLoop::AtEnd);
  if (!last.Finished()) {
    for (URLPathLoop b(basePath, URLPathLoop::AtStart); b != last; ++b) take(b.Component(), false);
  }
  URLPathLoop r(referencePath, URLPathLoop::AtStart);
  if (r.Finished()) {
    // Only a query follows: the base's folder, ending in "/".
    components.push_back(URLPathComponent());
  }
  for (; !r.Finished(); ++r) take(r.Component(), r.Component().End() == referencePath.Text().m_end);
  builder.MakePathAbsolute();
  for (const URLPathComponent& c : components) builder.AddPathComponent(c);
}

bool TextUpToFragmentEmpty(const URLInfo& info) { return info.TextWithoutFragment().Empty(); }

bool HoldsColon(ConstData text) { return std::memchr(text.m_start, ':', text.Length()) != nullptr; }

// Writes full's path relative to the folder of base's path: ".." for each of
// the base's folders below the part both share, then the rest of full's path,
// always with at least its last component. Where the paths share nothing, or
// the base's path has one component, full's path is written as absolute; so
// it is too where the relative text would not read back as that path (a dot
// segment, or a ":" that no escape can hide from the scheme test). An
// absolute path that begins with "//" is written after full's authority, as
// it would read as one.
void AddRelativePath(URLBuilder& builder, const URLInfo& full, const URLPath& basePath) {
  URLPath fullPath = full.Path();
  URLPathLoop f(fullPath, URLPathLoop::AtStart);
  URLPathLoop b(basePath, URLPathLoop::AtStart);
  URLPathLoop e(basePath, URLPathLoop::AtEnd);
  bool absolute = f.Finished() || b == e || f.Component() != b.Component();
  if (!absolute) {
    auto onLast = [&fullPath](const URLPathLoop& loop) { return loop.Component().End() == fullPath.Text().m_end; };
    while (!onLast(f) && b != e && f.Component() == b.Component()) {
      ++f;
      ++b;
    }
    std::uint32_t climbs = 0;
    for (URLPathLoop climb = b; climb != e; ++climb) ++climbs;
    // A relative path cannot begin with an empty component: "/" would make
    // it absolute, and nothing at all would name the base itself.
    bool dotFirst = climbs == 0 && f.Component().FullText().Empty();
    bool first = climbs == 0 && !dotFirst;
    for (URLPathLoop rest = f; !rest.Finished() && !absolute; ++rest, first = false) {
      const URLPathComponent& c = rest.Component();
      // The first component is written escaped, which its name survives
      // (names compare decoded) but its parameters only when nothing in them
      // needs an escape; later components are written as they are.
      bool unreadable = first ? !URLEncoder::IsEncoded(c.Parameters(), URLEncoder::RelSegmentPlusPercent())
                              : HoldsColon(c.FullText());
      absolute = unreadable || IsDot(c) || IsDotDot(c);
    }
    if (!absolute) {
      builder.MakePathRelative();
      for (; climbs > 0; --climbs) builder.AddPathComponent(URLPathComponent::dotDot);
      if (dotFirst) builder.AddPathComponent(URLPathComponent::dot);
      for (; !f.Finished(); ++f) builder.AddPathComponent(f.Component());
      return;
    }
  }
  if (fullPath.Text().StartsWith(ConstData("//")) && full.HasAuthority()) builder.AddAuthority(full.Authority());
  builder.MakePathAbsolute();
  builder.AddPath(fullPath);
}

}  // namespace

URL operator+(const URLInfo& reference, const URLInfo& base) {
  if (reference.HasScheme()) return URL(reference.Text());
  if (!base.HasScheme()) throw NeedAbsolute(kNotAbsolute);
  if (base.IsOpaque()) throw OpaqueError(kOpaque);

  URLBuilder builder;
  builder.AddScheme(base.Scheme());
  if (reference.HasAuthority()) {
    builder.AddAuthority(reference.Authority());
  } else if (base.HasAuthority()) {
    builder.AddAuthority(base.Authority());
  }

  if (reference.HasAuthority() && !reference.HasPath()) {
    // The authority step wrote the path's "/"; nothing more.
  } else if (reference.HasAbsolutePath()) {
    builder.AddPath(reference.Path());
  } else if (TextUpToFragmentEmpty(reference)) {
    builder.AddPath(base.Path());
  } else {
    AddMergedPath(builder, reference.Path(), base.Path());
  }

  if (reference.HasQuery()) {
    builder.AddQuery(reference.Query());
  } else if (TextUpToFragmentEmpty(reference) && base.HasQuery()) {
    builder.AddQuery(base.Query());
  }

  if (reference.HasFragment()) {
    builder.AddFragment(reference.Fragment());
  } else if (reference.Text().Empty() && base.HasFragment()) {
    builder.AddFragment(base.Fragment());
  }
  return builder.ReleaseResult();
}

URL operator-(const URLInfo& full, const URLInfo& base) {
  if (!full.HasScheme() || !base.HasScheme()) throw NeedAbsolute(kNotAbsolute);
  if (full.IsOpaque() || base.IsOpaque()) throw OpaqueError(kOpaque);
  if (full.Scheme() != base.Scheme()) return URL(full.Text());

  URLBuilder builder;
  if ((full.HasAuthority() && !base.HasAuthority()) ||
      (full.HasAuthority() && base.HasAuthority() && full.Authority() != base.Authority())) {
    builder.AddAuthority(full.Authority());
    builder.AddPath(full.Path());
  } else if (full.TextWithoutFragment() == base.TextWithoutFragment()) {
    // The same document: the path stays empty. Any other query needs a path
    // before it, since a bare query resolves against the base's folder.
  } else {
    AddRelativePath(builder, full, base.Path());
  }

  if (full.HasQuery() && full.TextWithoutFragment() != base.TextWithoutFragment()) builder.AddQuery(full.Query());
  if (full.HasFragment() && full.Text() != base.Text()) builder.AddFragment(full.Fragment());
  return builder.ReleaseResult();
}

URL operator+(const URL& reference, const URL& base) { return URLInfo(reference) + URLInfo(base); }

URL operator-(const URL& full, const URL& base) { return URLInfo(full) - URLInfo(base); }

URL& URL::operator+=(const URL& base) {
  URLInfo info(*this);
  if (!info.HasScheme()) *this = info + URLInfo(base);
  return *this;
}

URL& URL::operator-=(const URL& base) {
  *this = URLInfo(*this) - URLInfo(base);
  return *this;
}
