/*
 * Checks how a download entry is read, how a list judges its required entries and in which order a
 * configuration offers sources for a file. Entries come from one comma-separated text or from
 * separate parts with "size:" and "sha1:" prefixes. The source tests share a helper that drains a
 * configuration into one line of text.
 */
#include "DownloadList.h"

#include <gtest/gtest.h>

#include <string>

#include "DownloadConfiguration.h"

namespace {

struct TextFormCase {
  const char* text;
  const char* size;
  const char* hashType;
  const char* hashValue;
  const char* url;
};

// The first two commas split the text, so a comma in the URL stays in it. The hash splits at its
// last colon: "x:y:z" gives type "x:y" and value "z", and without a colon both are empty. A value
// of "null" counts as none, but "NULL" is kept. A size needs a comma after it: " 7 ," gives 7,
// while "7" gives nothing.
TEST(DownloadListTest, TextFormParts) {
  const TextFormCase cases[] = {
      {" 1024 , sha1:ABC , http://h/a,b", "1024", "sha1", "ABC", "http://h/a,b"},
      {"1,sha1:null,u", "1", "sha1", "", "u"},
      {"1,sha1:NULL,u", "1", "sha1", "NULL", "u"},
      {"1,x:y:z,u", "1", "x:y", "z", "u"},
      {"1,nocolon,u", "1", "", "", "u"},
      {" 7 ,", "7", "", "", ""},
      {"7", "", "", "", ""},
  };
  for (const TextFormCase& c : cases) {
    DownloadFileInfo info{ConstData(c.text)};
    EXPECT_STREQ(info.m_sizeText.Text(), c.size) << c.text;
    EXPECT_STREQ(info.m_hashType.Text(), c.hashType) << c.text;
    EXPECT_STREQ(info.m_hashValue.Text(), c.hashValue) << c.text;
    EXPECT_STREQ(info.m_url.Text(), c.url) << c.text;
    EXPECT_TRUE(info.m_required);
    EXPECT_FALSE(info.m_utility);
  }
}

TEST(DownloadListTest, PartsFormAndNames) {
  const struct {
    const char* size;
    const char* expected;
  } sizes[] = {{"size:null", ""}, {"bytes:300", ""}, {"size: 300 ", "300"}, {"size:", ""}};
  // A size without its "size:" prefix is dropped; with it, blanks around the number go and "null"
  // means none. Unless a name is given, it is the last part of the URL's path, with a closing
  // slash ignored.
  for (const auto& s : sizes) {
    DownloadFileInfo info(ConstData(" http://h/dir/tool.tar "), ConstData(s.size), ConstData("sha1:ab"),
                          ConstData(""), false);
    EXPECT_STREQ(info.m_sizeText.Text(), s.expected) << s.size;
    EXPECT_STREQ(info.m_url.Text(), "http://h/dir/tool.tar");
    EXPECT_STREQ(info.GetName().Text(), "tool.tar");
    EXPECT_FALSE(info.m_required);
  }
  DownloadFileInfo named(ConstData("http://h/x/"), ConstData(""), ConstData(""), ConstData("given"), true);
  EXPECT_STREQ(named.GetName().Text(), "given");
  DownloadFileInfo slash(ConstData("http://h/dir/tool.tar/"), ConstData(""), ConstData(""), ConstData(""), true);
  EXPECT_STREQ(slash.GetName().Text(), "tool.tar");
}

TEST(DownloadListTest, RequiredAndSingleDownloadSize) {
  DownloadList list;
  EXPECT_FALSE(list.SingleDownloadLessThan(500000));
  list.Add(ConstData("u"), ConstData("size:q"), ConstData(""));
  EXPECT_TRUE(list.SingleDownloadLessThan(500000));  // a size that does not read is 0
  // The optional entry does not count, so the size judged is still the 0 from "q", which is under
  // a limit of 1.
  list.Add(ConstData("v"), ConstData("size:9"), ConstData(""), ConstData(""), false);
  EXPECT_TRUE(list.SingleDownloadLessThan(1));
  list.Add(ConstData("600000,sha1:a,w"));
  EXPECT_FALSE(list.SingleDownloadLessThan(500000));  // two required
  EXPECT_TRUE(list.AnyRequired(2));
  EXPECT_FALSE(list.AnyRequired(3));
  DownloadList one;
  one.Add(ConstData("u"), ConstData(""), ConstData(""));
  EXPECT_FALSE(one.SingleDownloadLessThan(500000));  // no size text
  list.m_listBuilt = true;
  DownloadList copy(list);
  EXPECT_EQ(copy.GetCount(), 3u);
  EXPECT_TRUE(copy.m_listBuilt);
  copy.SetUtility(0);
  EXPECT_TRUE(copy.GetDownloadFileInfo(0).m_utility);
  EXPECT_FALSE(list.GetDownloadFileInfo(0).m_utility);
  copy.Reset();
  EXPECT_EQ(copy.GetCount(), 0u);
  EXPECT_FALSE(copy.m_listBuilt);
}

std::string Sources(DownloadConfiguration& c, const char* hash) {
  std::string out;
  Stringy url;
  // Starts the walk over, so that one configuration can be asked again with another hash.
  c.ResetSourceList();
  while (c.GetNextSource(url, 2, Stringy("http://f/file"), Stringy(hash), Stringy("sha1"))) {
    out += (out.empty() ? "" : " ");
    out += url.Text();
  }
  return out;
}

TEST(DownloadListTest, SourcesInOrder) {
  DownloadConfiguration single;
  single.SetMirrorUrl(Stringy("M"), 17);
  EXPECT_EQ(Sources(single, "ab"), "M/17/2");
  DownloadConfiguration direct;
  direct.SetMirrorUrl(Stringy(""), 0);
  EXPECT_EQ(Sources(direct, "ab"), "http://f/file");

  DownloadConfiguration several;
  several.SetMirrorUrl(Stringy("M"), 17);
  several.SetSingleSource(false);
  EXPECT_EQ(Sources(several, "ab"), "M/17/2");
  several.SetCheckHash(true);
  several.SetDirect(true);
  // With several sources allowed the order is by hash, by action id and index, then the file's own
  // URL. A hash of "NuLL" or an empty one drops the first.
  EXPECT_EQ(Sources(several, "ab"), "M/sha1/ab M/17/2 http://f/file");
  EXPECT_EQ(Sources(several, "NuLL"), "M/17/2 http://f/file");
  EXPECT_EQ(Sources(several, ""), "M/17/2 http://f/file");
  DownloadConfiguration noMirror;
  noMirror.SetSingleSource(false);
  noMirror.SetCheckHash(true);
  EXPECT_EQ(Sources(noMirror, "ab"), "");
  noMirror.SetDirect(true);
  EXPECT_EQ(Sources(noMirror, "ab"), "http://f/file");
}

TEST(DownloadListTest, TunnelRewrite) {
  const struct {
    unsigned long source, destination;
    const char* in;
    const char* out;
  } cases[] = {
      {80, 443, "http://h:80/p?q", "https://h:443/p?q"},
      {80, 443, "http://h:80", "http://h:80"},
      {80, 443, "http://h/p", "http://h/p"},
      {80, 443, "http://h:8080/p", "http://h:8080/p"},
      {80, 443, "http://h:080/p", "https://h:443/p"},
      {80, 443, "HTTP://h:80/p", "HTTP://h:80/p"},
      {80, 443, "http://h/a:80/p", "http://h/a:80/p"},
      {80, 443, "http://h:4294967376/p", "http://h:4294967376/p"},  // no wrap to 80
      {0, 443, "http://h:80/p", "http://h:80/p"},
      {80, 0, "http://h:80/p", "http://h:80/p"},
  };
  for (const auto& c : cases) {
    DownloadConfiguration::SetPortRedirectionTunnel(c.source, c.destination);
    EXPECT_STREQ(DownloadConfiguration::ApplyPortRedirectionTunnel(Stringy(c.in)).Text(), c.out) << c.in;
  }
  DownloadConfiguration::SetPortRedirectionTunnel(80, 443);
  DownloadConfiguration single;
  single.SetMirrorUrl(Stringy("http://relay:80/mirror"), 5);
  EXPECT_EQ(Sources(single, ""), "https://relay:443/mirror/5/2");
  // The setting is static and would otherwise carry over into later tests of the same process.
  DownloadConfiguration::SetPortRedirectionTunnel(0, 0);
}

}  // namespace
