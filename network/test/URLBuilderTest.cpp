#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "FileURL.h"
#include "URLBuilder.h"
#include "URLInfo.h"

namespace {

std::string S(ConstData d) { return MakeString(d); }
std::string Text(const URL& url) { return S(url.TextWithFragment()); }

std::string Build(const std::function<void(URLBuilder&)>& steps) {
  URLBuilder builder;
  steps(builder);
  return Text(builder.ReleaseResult());
}

TEST(URLBuilder, WritesPartsInOrder) {
  struct Row {
    const char* expected;
    std::function<void(URLBuilder&)> steps;
  } rows[] = {
      {"s://h/a/b",
       [](URLBuilder& b) {
         b.AddScheme("s");
         b.AddAuthority(ConstData("h"));
         b.AddPath(URLPath(ConstData("/a/b")));
       }},
      {"a%3ab/c:d",
       [](URLBuilder& b) {
         b.MakePathRelative();
         b.AddPathComponentName(ConstData("a:b"));
         b.AddPathComponentName(ConstData("c:d"));
       }},
      {"s://h:8080/x",
       [](URLBuilder& b) {
         b.AddScheme("s");
         b.AddHost("h");
         b.AddPort(8080);
         b.MakePathAbsolute();
         b.AddPathComponentName(ConstData("x"));
       }},
      {"s://u@h",
       [](URLBuilder& b) {
         b.AddScheme("s");
         b.AddUserInfo(ConstData("u"));
         b.AddHost("h");
       }},
      {"s://h:0",
       [](URLBuilder& b) {
         b.AddScheme("s");
         b.AddHost("h");
         b.AddPort(0);
       }},
      {"?a+b=c%26d&a+b=c%26d",
       [](URLBuilder& b) {
         b.AddQueryElement(ConstData("a b"), ConstData("c&d"));
         b.AddQueryElement(ConstData("a b"), ConstData("c&d"));
       }},
      {"?x=++a%2e%2d%5fb+",
       [](URLBuilder& b) { b.AddQueryElement(ConstData("x"), ConstData("  a.-_b ")); }},
      {"mailto:a%20b@c?d",
       [](URLBuilder& b) {
         b.AddScheme("mailto");
         b.AddOpaquePart(ConstData("a b@c?d"));
       }},
      {"s://u%40v:w@h/p;q%3br?x%20y#f%23g",
       [](URLBuilder& b) {
         b.AddScheme("s");
         b.AddUserInfo(ConstData("u@v:w"));
         b.AddHost("h");
         b.MakePathAbsolute();
         b.AddPathComponentName(ConstData("p"));
         b.AddPathComponentParameter(ConstData("q;r"));
         b.AddQuery(ConstData("x y"));
         b.AddFragment(ConstData("f#g"));
       }},
      {"s://a@b:1/%41;%42?%43#%44",
       [](URLBuilder& b) {
         b.AddScheme("s");
         b.AddAuthority(ConstData("a@b:1"));
         b.AddPathComponentName(URLEncodedData(ConstData("%41")));
         b.AddPathComponentParameter(URLEncodedData(ConstData("%42")));
         b.AddQuery(URLEncodedData(ConstData("%43")));
         b.AddFragment(URLEncodedData(ConstData("%44")));
       }},
      // Before anything makes a ":" safe, encoded text keeps its escapes but
      // a ":" is escaped; relative path components likewise.
      {"%41%3a;x%3a/c:d",
       [](URLBuilder& b) {
         b.MakePathRelative();
         b.AddPathComponentName(URLEncodedData(ConstData("%41:")));
         b.AddPathComponentParameter(URLEncodedData(ConstData("x:")));
         b.AddPathComponent(URLPathComponent(ConstData("c:d")));
       }},
      {"a%3a%25b/c:d",
       [](URLBuilder& b) { b.AddPath(URLPath(ConstData("a:%25b/c:d"))); }},
      {"s:/x:y/z",
       [](URLBuilder& b) {
         b.AddScheme("s");
         b.AddPath(URLPath(ConstData("/x:y/z")));
       }},
      {"", [](URLBuilder&) {}},
  };
  for (const Row& row : rows) EXPECT_EQ(Build(row.steps), row.expected);
}

TEST(URLBuilder, GrowsOnceForThreeHundredBytesAndHandsTheBlockOver) {
  URLBuilder builder;
  std::string text(300, 'x');
  builder.AppendLiteral(ConstData(text.data(), 200));
  EXPECT_EQ(builder.Capacity(), 256u);
  builder.AppendLiteral(ConstData(text.data() + 200, 100));
  EXPECT_GE(builder.Capacity(), 384u);
  const u8* storage = builder.Written().m_start;
  std::size_t grown = builder.Capacity();
  URL url = builder.ReleaseResult();
  EXPECT_EQ(Text(url), text);
  EXPECT_EQ(url.TextWithFragment().m_start, storage);  // not copied
  EXPECT_EQ(builder.Capacity(), 256u);                 // reset to the inline storage
  EXPECT_TRUE(builder.Written().Empty());
  EXPECT_EQ(grown, 384u);

  // Encoding reserves the whole encoded length at once.
  std::string spaces(1000, ' ');
  builder.AddQuery(ConstData(spaces));
  EXPECT_EQ(builder.Written().Length(), 3001u);
  EXPECT_EQ(Text(builder.ReleaseResult()).substr(0, 7), "?%20%20");
}

TEST(URLBuilder, ResetClearsTextAndFlags) {
  URLBuilder builder;
  builder.AddScheme("s");
  builder.AddQuery(ConstData("q"));
  builder.Reset();
  builder.AddQueryElement(ConstData("a"), ConstData("b"));
  EXPECT_EQ(Text(builder.ReleaseResult()), "?a=b");
}

TEST(FileURL, MakeFileURL) {
  struct Row {
    const char* location;
    const char* url;
  } rows[] = {
      {"/a b/c", "file:////a%20b/c"}, {"x", "file:///x"},           {"", "file:///"},
      {"/var/x;y", "file:////var/x%3by"}, {"/a/%2f", "file:////a/%252f"}, {"/a:b/c?#", "file:////a:b/c%3f%23"},
      {"a//b", "file:///a//b"},
  };
  for (const Row& row : rows) EXPECT_EQ(Text(MakeFileURL(FileLocation(row.location))), row.url) << row.location;
}

TEST(FileURL, ResolveFileURL) {
  struct Row {
    const char* url;
    const char* location;
  } rows[] = {
      {"file:////a%20b/c", "/a b/c"}, {"file:///a/b", "a/b"},         {"file://h/x", "x"},
      {"file:////var/x%3by", "/var/x;y"}, {"file:////var/x;y", "/var/x"}, {"file:///a/b/", "a/b"},
      {"file:///", ""},               {"file:////a/../b", "/a/../b"}, {"file:////a/./b", "/a/./b"},
      {"file:////a/%252f", "/a/%2f"},   {"file:////a/%2e%2e%2e", "/a/..."},
  };
  for (const Row& row : rows) {
    EXPECT_STREQ(ResolveFileURL(URL(ConstData(row.url))).FullPathName(), row.location) << row.url;
  }
  EXPECT_THROW(ResolveFileURL(URL(ConstData("file://h"))), NoPathError);
}

// An escape must not turn a name into a different path: "/" would add a
// folder level, "." or ".." would climb, NUL would cut the path short.
TEST(FileURL, RefusesComponentsThatDecodeToPathSyntax) {
  const std::string refused[] = {
      "file:////var/a%2Fb",   "file:////var/a%2fb",   "file:////var/%2E%2E/etc/passwd", "file:////var/%2e",
      "file:////var/.%2e/x",  "file:////var/%2E./x",  "file:////var/x%00y",             "file:////var/%00",
      std::string("file:////var/x\0y", 16),
  };
  for (const std::string& text : refused) {
    try {
      ResolveFileURL(URL(ConstData(text)));
      ADD_FAILURE() << "accepted " << text;
    } catch (const InvalidFileURLComponent& e) {
      EXPECT_NE(dynamic_cast<const InvalidURLInfoUse*>(&e), nullptr);
      EXPECT_GT(std::strlen(e.what()), 0u);
    }
  }
}

TEST(FileURL, LocationsSurviveTheRoundTrip) {
  const char* locations[] = {"/var/opt/client/__Data/site/a b.txt", "/a;b/c%d/e?f#g", "/x/..", "/x/./y", "/%2e%2e",
                             "relative/name", "/tab\there", "/\xc3\xa9t\xc3\xa9", "/a//b"};
  for (const char* text : locations) {
    FileLocation location(text);
    URL url = MakeFileURL(location);
    EXPECT_TRUE(IsLocalFile(url)) << text;
    EXPECT_STREQ(ResolveFileURL(url).FullPathName(), location.FullPathName()) << Text(url);
  }
}

// Random absolute paths of components drawn from every byte but "/" and NUL,
// "." and ".." among them, survive the trip through a file URL unchanged.
TEST(FileURL, RandomPathsSurviveTheRoundTrip) {
  std::mt19937 random(20261221);
  for (int trial = 0; trial < 2000; ++trial) {
    std::string path;
    int components = 1 + static_cast<int>(random() % 6);
    for (int c = 0; c < components; ++c) {
      path += '/';
      switch (random() % 8) {
        case 0: path += "."; continue;
        case 1: path += ".."; continue;
        default: break;
      }
      int length = 1 + static_cast<int>(random() % 12);
      for (int i = 0; i < length; ++i) {
        char byte;
        do byte = static_cast<char>(random() % 256);
        while (byte == '/' || byte == '\0');
        path += byte;
      }
    }
    FileLocation location(path.c_str());
    URL url = MakeFileURL(location);
    ASSERT_STREQ(ResolveFileURL(url).FullPathName(), location.FullPathName()) << Text(url);
  }
}

TEST(FileURL, IsLocalFile) {
  struct Row {
    const char* url;
    bool local;
  } rows[] = {
      {"FILE://h/x", true}, {"file:///x", true}, {"File://", true},   {"file:/x", false},
      {"file:x", false},    {"http://h/x", false}, {"filex://h/", false}, {"", false},
  };
  for (const Row& row : rows) EXPECT_EQ(IsLocalFile(URL(ConstData(row.url))), row.local) << row.url;
  EXPECT_FALSE(IsLocalFile(URL()));
}

}  // namespace
