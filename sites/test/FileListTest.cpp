// Site file lists written by python from the format: entries and headers
// read into the list (plain and compressed alike), the entries that do not
// count, and the list message types that are refused.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "Instant.h"
#include "STDFileList.h"
#include "TestSupport.h"

namespace {

// Runs body after an import of everything in sitegen, which lets a script call entry, file_list,
// compressed and sha1 by their bare names. The body is appended at the top level of the script, so
// its first statement has to start in column zero. What the script prints is returned, and the
// calls that only write a file drop it.
std::string Python(const std::string& body) {
  return testsupport::RunPython("import sys\nsys.path.insert(0, '" KLD_SITES_SUPPORT_DIR "')\nfrom sitegen import *\n" +
                                body);
}

// Copies by length and not up to a terminator, so the bytes need not end in a null and one inside
// them would show up in a comparison.
std::string Text(ConstData bytes) { return std::string(bytes.Chars(), bytes.Length()); }


// One line per item: name|seconds|size|hash|url.
std::string Items(const STDFileList& list) {
  std::ostringstream out;
  // The items are written in list order, so comparing the result with python's output checks the
  // order as well as the contents.
  for (STDFileLoop loop(list); loop.Unfinished(); ++loop) {
    const STDFileItem& item = loop.Current();
    out << Text(ConstData(item.Name().Text(), item.Name().GetLength())) << '|'
        << item.Modified().Microseconds() / 1000000 << '|' << item.Size() << '|' << testsupport::Hex(Text(item.Hash().Bytes())) << '|'
        << Text(item.GetURL().TextWithFragment()) << '\n';
  }
  return out.str();
}

// The entries, and what python expects of each kept one.
const char cEntries[] = R"(
import email.utils, urllib.parse
t = 1700000000
d = email.utils.formatdate(t, usegmt=True)
h = sha1(b'one')
parts = [
  entry('http://r/s/one', 'one', d, 3, h),
  entry('http://r/s/a/b/two', 'a/b/two%20words', d, 10, h, hash_field='sha1'),
  entry('http://r/s/nohash', 'nohash', email.utils.formatdate(t + 60, usegmt=True), 0, None),
  entry('http://r/s/untyped', 'untyped', d, 1, h, content_type=None),
  entry('http://r/s/octet', 'octet', d, 1, h, content_type='application/octet-stream'),
  entry('http://r/s/lower', 'lower', d, 1, h, kind='file'),
  entry('http://r/s/nodate', 'nodate', None, 1, h),
  entry('http://r/s/nourl', None, d, 1, h),
  entry('http://r/s/up', 'x/..', d, 1, h),
  entry('http://r/s/dot', '.', d, 1, h),
  entry('http://r/s/nul', 'a%00b', d, 1, h),
  entry('http://r/s/slash', 'dir/', d, 1, h),
  entry('http://r/s/one-again', 'one', d, 4, h),
  entry('http://r/s/long', 'l' * 300, d, 1, h),
]
kept = [('one', t, 3, h, 'http://r/s/one'), ('two words', t, 10, h, 'http://r/s/a/b/two'),
        ('nohash', t + 60, 0, '', 'http://r/s/nohash'), ('untyped', t, 1, h, 'http://r/s/untyped'),
        ('one', t, 4, h, 'http://r/s/one-again'), ('l' * 256, t, 1, h, 'http://r/s/long')]
headers = [('Version', '10'), ('FullSiteURL', 'http://r/s/full.' + 'u' * (255 - 16)), ('FullSiteURLSize', '4096'),
           ('SiteDiffBaseURL', 'http://r/s/diff'), ('SiteDiffList', '0011'), ('Unique-ID', '77'),
           ('X-Other', 'ignored')]
raw = file_list(parts, headers)
)";

TEST(FileList, EntriesAndHeadersFromPlainAndCompressedFiles) {
  testsupport::TempDir folder;
  // The raw string is closed and reopened around each path. One script writes the same list in
  // both forms and prints the kept rows, so both reads are held to a single expectation.
  const std::string expected = Python(std::string(cEntries) + R"(
open(')" + folder.File("plain") + R"(', 'wb').write(raw)
open(')" + folder.File("compressed") + R"(', 'wb').write(compressed(raw))
for name, seconds, size, digest, url in kept: print('%s|%d|%d|%s|%s' % (name, seconds, size, digest, url))
)");
  // Without this, a script that printed nothing would agree with a list that read no entries.
  ASSERT_FALSE(expected.empty());
  for (const char* form : {"plain", "compressed"}) {
    STDFileList list;
    ReadSTDFileList(FileLocation(folder.File(form).c_str()), 7, list);
    EXPECT_EQ(Items(list), expected) << form;
    EXPECT_EQ(list.Version(), 10u) << form;
    EXPECT_EQ(list.FullSiteSize(), 4096u) << form;
    EXPECT_EQ(list.UniqueID(), 77u) << form;
    // The header's value is 16 characters plus 239 times "u", exactly 255. One byte more gives an
    // empty URL, as a row of HeaderEdges shows.
    EXPECT_EQ(list.FullSiteURL().TextWithFragment().Length(), 255u) << form;  // 255 bytes are kept
    EXPECT_EQ(Text(list.DiffURL().TextWithFragment()), "http://r/s/diff7") << form;
    EXPECT_TRUE(list.Changed()) << form;  // unsigned
    EXPECT_EQ(list.HashAlgorithms(), 0u) << form;
    // Lookups give the first of a name.
    ASSERT_NE(list.FindByName("one"), nullptr);
    // Two kept entries are named "one", with sizes 3 and 4, so the size tells which of them was
    // found.
    EXPECT_EQ(list.FindByName("one")->Size(), 3u);
    // The entry "a/b/two%20words" is listed under its last path component, decoded to "two words",
    // and a lookup needs that whole name.
    EXPECT_EQ(list.FindByName("two"), nullptr);
    ASSERT_NE(list.FindByURL(URL(ConstData("http://r/s/nohash"))), nullptr);
    EXPECT_EQ(list.FindByURL(URL(ConstData("http://r/s/nohash")))->Name(), Stringy("nohash"));
    EXPECT_EQ(list.FindByURL(URL(ConstData("http://r/s/octet"))), nullptr);
    // Count is one past the last index: with the six kept entries, 0 to 5 are valid and 6 must
    // throw.
    EXPECT_THROW(list.Set(list.Count()), IndexError);
  }
}

TEST(FileList, HeaderEdges) {
  testsupport::TempDir folder;
  struct Row {
    const char* headers;  // python list of (name, value)
    unsigned long current;
    const char* fullSite;
    // A std::string, unlike fullSite, because one row builds its value at run time from 255 times
    // "B" and the "7".
    std::string diff;
  } rows[] = {
      {"[('Version', '10'), ('SiteDiffBaseURL', 'B'), ('SiteDiffList', '0011')]", 7, "", "B7"},
      {"[('Version', '10'), ('SiteDiffBaseURL', 'B'), ('SiteDiffList', '00')]", 7, "", ""},
      {"[('Version', '10'), ('SiteDiffBaseURL', 'B'), ('SiteDiffList', '0011')]", 0, "", ""},
      {"[('Version', '10'), ('SiteDiffBaseURL', 'B'), ('SiteDiffList', '0011')]", 10, "", ""},
      {"[('Version', '10'), ('SiteDiffBaseURL', 'B' * 256), ('SiteDiffList', '0011')]", 7, "", ""},
      {"[('Version', '10'), ('SiteDiffBaseURL', 'B' * 255), ('SiteDiffList', '0011')]", 7, "", std::string(255, 'B') + "7"},  // fits 280
      {"[('FullSiteURL', 'u' * 256)]", 0, "", ""},
      {"[('FullSiteURL', 'http://r/full')]", 0, "http://r/full", ""},
  };
  for (const Row& row : rows) {
    const std::string path = folder.File("list");
    // Every row overwrites the same file with a list that has no entries, so only the headers and
    // the current version differ between rows.
    Python(std::string("open('") + path + "', 'wb').write(file_list([], " + row.headers + "))\n");
    STDFileList list;
    ReadSTDFileList(FileLocation(path.c_str()), row.current, list);
    // A URL of 256 bytes is expected to be dropped whole, not cut to 255, which is why that row
    // wants an empty string.
    EXPECT_EQ(Text(list.FullSiteURL().TextWithFragment()), row.fullSite) << row.headers;
    EXPECT_EQ(Text(list.DiffURL().TextWithFragment()), row.diff) << row.headers << ' ' << row.current;
  }
}

TEST(FileList, MessagesThatAreNoList) {
  testsupport::TempDir folder;
  struct Row {
    const char* name;
    // Pasted as the argument of python's write call. The backslashes are doubled so that python,
    // not C++, turns them into line ends.
    const char* text;  // python bytes expression
  } rows[] = {
      {"text/plain", "b'Content-Type: text/plain\\r\\n\\r\\nversion: 1\\r\\n'"},
      {"no content type", "b'version: 1\\r\\n\\r\\n'"},
      {"mixed", "b'Content-Type: multipart/mixed; boundary=B\\r\\n\\r\\n--B--\\r\\n'"},
      {"signed inside signed inside signed",
       "(lambda inner: b'Content-Type: multipart/signed; boundary=S1\\r\\n\\r\\n--S1\\r\\n'"
       " + b'Content-Type: multipart/signed; boundary=S2\\r\\n\\r\\n--S2\\r\\n' + inner"
       " + b'\\r\\n--S2--\\r\\n\\r\\n--S1--\\r\\n')(file_list([], [('Version', '1')]))"},
  };
  for (const Row& row : rows) {
    const std::string path = folder.File("list");
    Python(std::string("open('") + path + "', 'wb').write(" + row.text + ")\n");
    STDFileList list;
    // The innermost part of the three-level row is a well-formed list, so it is the second signed
    // wrapper that gets it refused, not its content.
    EXPECT_THROW(ReadSTDFileList(FileLocation(path.c_str()), 0, list), NotAFileList) << row.name;
  }
  // A signed list message is unwrapped once: its first part is the list.
  const std::string path = folder.File("once");
  // The wrapper's first part is a complete list message with its own headers, and the signature
  // part holds just "AAAA". The list is still expected to be read.
  Python("open('" + path +
         "', 'wb').write(b'Content-Type: multipart/signed; boundary=S\\r\\n\\r\\n--S\\r\\n' + "
         "file_list([entry('http://r/a', 'a', 'Tue, 14 Nov 2023 22:13:20 GMT', 1)], [('Version', '4')]) + "
         "b'\\r\\n--S\\r\\nContent-Type: application/pkcs7-signature\\r\\n\\r\\nAAAA\\r\\n--S--\\r\\n')\n");
  STDFileList list;
  ReadSTDFileList(FileLocation(path.c_str()), 0, list);
  EXPECT_EQ(list.Version(), 4u);
  // Stops the test here if the count is wrong, since the next line indexes the first item.
  ASSERT_EQ(list.Count(), 1u);
  EXPECT_EQ(list[0].Name(), Stringy("a"));
}

}  // namespace
