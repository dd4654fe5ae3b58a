#include <gtest/gtest.h>

#include <string>

#include "URL.h"
#include "URLInfo.h"

namespace {

std::string Text(const URL& url) { return MakeString(url.TextWithFragment()); }

std::string Resolve(const std::string& reference, const std::string& base) {
  return Text(URL(ConstData(reference)) + URL(ConstData(base)));
}

std::string Relativise(const std::string& full, const std::string& base) {
  return Text(URL(ConstData(full)) - URL(ConstData(base)));
}

// The examples of RFC 3986 section 5.4 (normal, then abnormal). Where our
// answer differs, the row gives it and says why.
struct RfcRow {
  const char* reference;
  const char* rfc3986;
  const char* ours;  // null: the same as RFC 3986
  const char* why;
};

const RfcRow kRfc3986Examples[] = {
    {"g:h", "g:h", nullptr, nullptr},
    {"g", "http://a/b/c/g", nullptr, nullptr},
    {"./g", "http://a/b/c/g", nullptr, nullptr},
    {"g/", "http://a/b/c/g/", nullptr, nullptr},
    {"/g", "http://a/g", nullptr, nullptr},
    {"//g", "http://g", "http://g/", "our rule: an authority always brings the path's first \"/\""},
    {"?y", "http://a/b/c/d;p?y", "http://a/b/c/?y",
     "RFC 2396's answer: a reference of only a query is resolved against the base's folder"},
    {"g?y", "http://a/b/c/g?y", nullptr, nullptr},
    {"#s", "http://a/b/c/d;p?q#s", nullptr, nullptr},
    {"g#s", "http://a/b/c/g#s", nullptr, nullptr},
    {"g?y#s", "http://a/b/c/g?y#s", nullptr, nullptr},
    {";x", "http://a/b/c/;x", nullptr, nullptr},
    {"g;x", "http://a/b/c/g;x", nullptr, nullptr},
    {"g;x?y#s", "http://a/b/c/g;x?y#s", nullptr, nullptr},
    {"", "http://a/b/c/d;p?q", nullptr, nullptr},
    {".", "http://a/b/c/", nullptr, nullptr},
    {"./", "http://a/b/c/", nullptr, nullptr},
    {"..", "http://a/b/", nullptr, nullptr},
    {"../", "http://a/b/", nullptr, nullptr},
    {"../g", "http://a/b/g", nullptr, nullptr},
    {"../..", "http://a/", nullptr, nullptr},
    {"../../", "http://a/", nullptr, nullptr},
    {"../../g", "http://a/g", nullptr, nullptr},
    // abnormal examples
    {"../../../g", "http://a/g", nullptr, nullptr},
    {"../../../../g", "http://a/g", nullptr, nullptr},
    {"/./g", "http://a/g", "http://a/./g", "RFC 2396's answer: an absolute path is taken as it stands"},
    {"/../g", "http://a/g", "http://a/../g", "RFC 2396's answer: an absolute path is taken as it stands"},
    {"g.", "http://a/b/c/g.", nullptr, nullptr},
    {".g", "http://a/b/c/.g", nullptr, nullptr},
    {"g..", "http://a/b/c/g..", nullptr, nullptr},
    {"..g", "http://a/b/c/..g", nullptr, nullptr},
    {"./../g", "http://a/b/g", nullptr, nullptr},
    {"./g/.", "http://a/b/c/g/", nullptr, nullptr},
    {"g/./h", "http://a/b/c/g/h", nullptr, nullptr},
    {"g/../h", "http://a/b/c/h", nullptr, nullptr},
    {"g;x=1/./y", "http://a/b/c/g;x=1/y", nullptr, nullptr},
    {"g;x=1/../y", "http://a/b/c/y", nullptr, nullptr},
    {"g?y/./x", "http://a/b/c/g?y/./x", nullptr, nullptr},
    {"g?y/../x", "http://a/b/c/g?y/../x", nullptr, nullptr},
    {"g#s/./x", "http://a/b/c/g#s/./x", nullptr, nullptr},
    {"g#s/../x", "http://a/b/c/g#s/../x", nullptr, nullptr},
    {"http:g", "http:g", nullptr, nullptr},
};

TEST(URLResolution, Rfc3986Examples) {
  const std::string base = "http://a/b/c/d;p?q";
  for (const RfcRow& row : kRfc3986Examples) {
    std::string expected = row.ours ? row.ours : row.rfc3986;
    EXPECT_EQ(Resolve(row.reference, base), expected) << row.reference << (row.why ? std::string(": ") + row.why : "");
    if (row.ours) {
      EXPECT_NE(std::string(row.ours), row.rfc3986);
      EXPECT_NE(row.why, nullptr) << row.reference;
    }
  }
}

TEST(URLResolution, AgainstAFolderPath) {
  const std::string base = "s://h/a/b/c";
  struct Row {
    const char* reference;
    const char* expected;
  } rows[] = {
      {"g", "s://h/a/b/g"},
      {"./g", "s://h/a/b/g"},
      {"../g", "s://h/a/g"},
      {"../../../g", "s://h/g"},
      {".", "s://h/a/b/"},
      {"..", "s://h/a/"},
      {"?y", "s://h/a/b/?y"},
      {"#f", "s://h/a/b/c#f"},
      {"", "s://h/a/b/c"},
      // Dot segments anywhere in a relative path are removed.
      {"g/../h", "s://h/a/b/h"},
      {"g/../../h", "s://h/a/h"},
      {"g/../../../../h", "s://h/h"},
      {"g/..", "s://h/a/b/"},
      {"g/.", "s://h/a/b/g/"},
      {"g//../h", "s://h/a/b/g/h"},
      {"g/./h", "s://h/a/b/g/h"},
      {"%2e%2e/g", "s://h/a/g"},
      {"g/%2E%2e/h", "s://h/a/b/h"},
      {"..;x/g", "s://h/a/b/..;x/g"},  // a component with parameters is no dot segment
      {"/x", "s://h/x"},
      {"//k/x", "s://k/x"},
      {"//k", "s://k/"},
      {"//k?q", "s://k/?q"},
      {"x:y", "x:y"},
      {"g%20h?a%20b#c%20d", "s://h/a/b/g%20h?a%20b#c%20d"},
      {"g:h/i", "g:h/i"},
      {"./g:h", "./g:h"},  // a ":" before any "?" ends a scheme, here "./g"
  };
  for (const Row& row : rows) EXPECT_EQ(Resolve(row.reference, base), row.expected) << row.reference;

  EXPECT_EQ(Resolve("../g", "s://h/"), "s://h/g");
  EXPECT_EQ(Resolve("d", "http://a/b/./c"), "http://a/b/d");  // the base's dot segments go too
  EXPECT_EQ(Resolve("g", "s://h/a/../b/c"), "s://h/b/g");
  EXPECT_EQ(Resolve("a/../../g", "s:/x/y"), "s:/g");
  EXPECT_EQ(Resolve("", "s://h/a#frag"), "s://h/a#frag");
  EXPECT_EQ(Resolve("g", "s://h/a#frag"), "s://h/g");
}

TEST(URLResolution, Errors) {
  EXPECT_THROW(Resolve("g", "/a/b"), NeedAbsolute);
  EXPECT_THROW(Resolve("g", "//h/a"), NeedAbsolute);
  EXPECT_THROW(Resolve("g", "mailto:x"), OpaqueError);
  EXPECT_THROW(Resolve("g", "s://h"), NoPathError);
  EXPECT_THROW(Resolve("", "s://h"), NoPathError);
  EXPECT_THROW(Resolve("#f", "s://h?q"), NoPathError);
  EXPECT_EQ(Resolve("/x", "s://h"), "s://h/x");
  EXPECT_EQ(Resolve("//k", "s://h"), "s://k/");
  EXPECT_EQ(Resolve("x:y", "not a base"), "x:y");
  try {
    Resolve("g", "mailto:x");
  } catch (const OpaqueError& e) {
    EXPECT_STREQ(e.what(), "URLInfo: Attempt to add/subtract to/from an opaque URL.");
  }
  try {
    Resolve("g", "a/b");
  } catch (const NeedAbsolute& e) {
    EXPECT_STREQ(e.what(), "URLInfo: Attempt to add/subtract to/from a non-absolute URL.");
  }
}

TEST(URLResolution, CompoundAssignment) {
  URL site(ConstData("http://relay:52311/sites/x/"));
  URL reference(ConstData("../y/masthead"));
  reference += site;
  EXPECT_EQ(Text(reference), "http://relay:52311/sites/y/masthead");
  URL absolute(ConstData("https://other/z"));
  absolute += site;
  EXPECT_EQ(Text(absolute), "https://other/z");

  reference -= site;
  EXPECT_EQ(Text(reference), "../y/masthead");
}

TEST(URLRelativisation, Examples) {
  const std::string base = "s://h/a/b/c";
  struct Row {
    const char* full;
    const char* expected;
  } rows[] = {
      {"s://h/a/b/d", "d"},
      {"s://h/a/x/y", "../x/y"},
      {"s://h/a/b/c/d", "c/d"},
      {"s://h/q/r", "/q/r"},
      {"s://h/a/b/c?z", "c?z"},
      {"s://h/a/b/c#f", "#f"},
      {"s://h/a/b/c", ""},
      {"s://k/a", "//k/a"},
      {"t://h/a", "t://h/a"},
      {"s://h/a/b/x:y", "x%3ay"},
      {"s://h/a/b/d?z#f", "d?z#f"},
      {"s://h/a/b/c?z#f", "c?z#f"},
      {"s://h/a/b/c#", "#"},
      {"s://h/a/b/x;p:q/y", "/a/b/x;p:q/y"},
      {"s://h/a/b/x/y:z", "/a/b/x/y:z"},
      {"s://h/a/b/x/../y", "/a/b/x/../y"},
      {"s://h/a/b/x;\xc3\xa9", "/a/b/x;\xc3\xa9"},
      {"s://h/a/b/x%20\xc3\xa9;p", "x%20%c3%a9;p"},
      {"s://h/%61/b/d", "d"},
      // The relative form always resolves back to the full URL.
      {"s://h/a/b/", "./"},
      {"s://h/a/b", "../b"},
      {"s://h/a/b//x", ".//x"},
      {"s://h/a//x", "..//x"},
      {"s://h/", "/"},
  };
  for (const Row& row : rows) EXPECT_EQ(Relativise(row.full, base), row.expected) << row.full;

  EXPECT_EQ(Relativise("s://h/a/", "s://h/a/c"), "./");
  EXPECT_EQ(Relativise("s://h/a/b/c", "s://h/a/b/c?q"), "c");
  EXPECT_EQ(Relativise("s://h/x", "s://h/y"), "/x");  // one-component base
  EXPECT_EQ(Relativise("s://h/a/b", "s://h/"), "/a/b");
  EXPECT_EQ(Relativise("s://h///x/y", "s://h/"), "//h///x/y");  // "///x" alone would read as an authority
}

TEST(URLRelativisation, Errors) {
  EXPECT_THROW(Relativise("/a", "s://h/a"), NeedAbsolute);
  EXPECT_THROW(Relativise("s://h/a", "a"), NeedAbsolute);
  EXPECT_THROW(Relativise("mailto:x", "s://h/a"), OpaqueError);
  EXPECT_THROW(Relativise("s://h/a", "s:x"), OpaqueError);
  EXPECT_THROW(Relativise("s://k", "s://h/a"), NoPathError);
}

// (full - base) + base gives full back.
TEST(URLRelativisation, InvertsResolution) {
  const char* bases[] = {"s://h/a/b/c", "s://h/a/b/", "s://h/a", "s://h/", "s://h/a/b/c?q", "s://h/a//c", "s:/a/b/c"};
  const char* paths[] = {"/a/b/c", "/a/b/d", "/a/b/", "/a/b", "/a", "/", "/x/y", "/a/x/y/", "/a//x", "/a/b//",
                         "/a/b/c/d", "/a/b:c/d", "/x:y", "/a/b/c?q", "/a/b/c?r", "/a/b/c#f", "/a?q#f",
                         "//x", "///", "/a/b/x;p:q", "/a/b/c%20d;e f"};
  for (const char* base : bases) {
    std::string prefix = std::string(base).rfind("s://", 0) == 0 ? "s://h" : "s:";
    for (const char* path : paths) {
      if (prefix == "s:" && std::string(path).rfind("//", 0) == 0) continue;  // that would be an authority
      std::string full = prefix + path;
      URL relative = URL(ConstData(full)) - URL(ConstData(base));
      URL back = relative + URL(ConstData(base));
      EXPECT_TRUE(back == URL(ConstData(full))) << full << " - " << base << " = " << Text(relative) << " -> "
                                                << Text(back);
    }
  }
}

}  // namespace
