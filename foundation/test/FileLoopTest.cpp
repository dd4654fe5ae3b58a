/*
 * Checks the folder loops by building real temporary folders, walking them and comparing the names
 * met with fixed lists or with what ls and python report. A loop is used in one pattern: start it
 * on a folder, read the current entry while it is unfinished, then step. The order cases set the
 * collation locale first, because the expected order depends on it. The wildcard matcher is tried
 * on bare strings first, then through the loops that filter a folder by pattern or by file type.
 */
#include "FileLoop.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

using testsupport::RunCommand;
using testsupport::RunPython;
using testsupport::TempDir;
using testsupport::WriteFile;

// An exception from the loop's start or from a step is passed on to the caller, so the helper
// suits folders whose entries can all be read; a dangling link would end the test.
std::vector<std::string> Listing(const FileLocation& folder) {
  std::vector<std::string> names;
  for (FileLoop loop(folder); loop.Unfinished(); ++loop) names.push_back(loop.Item().Name());
  return names;
}

std::vector<std::string> WildcardListing(const FileLocation& folder, const char* pattern) {
  std::vector<std::string> names;
  FileLoop loop;
  for (loop.WildcardStart(folder, pattern); loop.Unfinished(); ++loop) names.push_back(loop.Item().Name());
  return names;
}

// A newline at the end of the text yields no extra empty entry: "a\nb\n" gives two lines, and
// empty text gives none. The size comparisons in the tests rely on this.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void MakeFiles(const TempDir& dir, const std::vector<std::string>& names) {
  for (const std::string& name : names) WriteFile(dir.File(name), name);
}

// Names that sort differently by bytes, by letter case and by collation:
// capitals, punctuation, digits, a blank, a hidden name and UTF-8 letters.
const std::vector<std::string> kMixedNames = {
    "b", "a", "B", "Z", "_x", ".hidden", "10", "9", "a b", "A~", "\xc3\xa9t\xc3\xa9", "\xc3\x84rger", "zz", "-dash",
};

// In ASCII "B" is 0x42, "a" 0x61 and "b" 0x62, so capitals come before small letters. An order
// that ignored case would put "a" first.
TEST(FileLoopTest, PosixLocaleOrderIsByteOrder) {
  testsupport::LocaleGuard locale(LC_COLLATE, "C");
  ASSERT_TRUE(locale.Ok());
  TempDir dir;
  MakeFiles(dir, {"b", "a", "B"});
  EXPECT_EQ(Listing(FileLocation(dir.Path().c_str())), (std::vector<std::string>{"B", "a", "b"}));
}

TEST(FileLoopTest, OrderMatchesLsUnderCLocale) {
  testsupport::LocaleGuard locale(LC_COLLATE, "C");
  ASSERT_TRUE(locale.Ok());
  TempDir dir;
  MakeFiles(dir, kMixedNames);
  ASSERT_EQ(mkdir(dir.File("folder").c_str(), 0755), 0);
  // LC_ALL overrides whatever locale the child process inherits. The option A includes hidden
  // names but leaves out "." and "..", which the loop must leave out too; the count below, 14
  // files and one folder, confirms it.
  auto ls = RunCommand("LC_ALL=C ls -1A '" + dir.Path() + "'");
  ASSERT_EQ(ls.status, 0);
  std::vector<std::string> listed = Listing(FileLocation(dir.Path().c_str()));
  EXPECT_EQ(listed, Lines(ls.out));
  EXPECT_EQ(listed.size(), kMixedNames.size() + 1);
}

TEST(FileLoopTest, OrderMatchesPythonStrxfrmUnderUtf8Locale) {
  testsupport::LocaleGuard locale(LC_COLLATE, "C.UTF-8");
  if (!locale.Ok()) GTEST_SKIP() << "no C.UTF-8 locale";
  TempDir dir;
  MakeFiles(dir, kMixedNames);
  // The folder's path goes in through standard input, so it needs no quoting in the script. The
  // names come back as raw bytes through fsencode, so the UTF-8 letters survive whatever encoding
  // python's output has.
  std::string expected = RunPython(
      "import locale, os, sys\n"
      "locale.setlocale(locale.LC_COLLATE, 'C.UTF-8')\n"
      "names = sorted(os.listdir(sys.stdin.read()), key=locale.strxfrm)\n"
      "sys.stdout.buffer.write(b''.join(os.fsencode(n) + b'\\n' for n in names))\n",
      dir.Path());
  EXPECT_EQ(Listing(FileLocation(dir.Path().c_str())), Lines(expected));
}

TEST(FileLoopTest, EntriesCarryLocationAndStatus) {
  TempDir dir;
  WriteFile(dir.File("f.txt"), "12345");
  ASSERT_EQ(mkdir(dir.File("sub").c_str(), 0755), 0);
  FileLoop loop(FileLocation(dir.Path().c_str()));
  ASSERT_TRUE(loop.Unfinished());
  EXPECT_STREQ(loop.Location().FullPathName(), dir.File("f.txt").c_str());
  EXPECT_TRUE(loop.Item().IsFile());
  EXPECT_EQ(loop.Item().Length(), 5u);
  ++loop;
  ASSERT_TRUE(loop.Unfinished());
  EXPECT_STREQ(loop.Location().FullPathName(), dir.File("sub").c_str());
  EXPECT_TRUE(loop.Item().IsDirectory());
  ++loop;
  EXPECT_TRUE(loop.Finished());
  ++loop;  // stepping a finished loop does nothing
  EXPECT_TRUE(loop.Finished());
}

// None of these cases may throw: a missing folder, an empty one, a loop never started and a plain
// file in the folder's place all look the same to the caller, a loop with nothing to visit.
TEST(FileLoopTest, MissingOrEmptyFolderIsFinishedAtOnce) {
  TempDir dir;
  EXPECT_TRUE(FileLoop(FileLocation(dir.File("missing").c_str())).Finished());
  EXPECT_TRUE(FileLoop(FileLocation(dir.Path().c_str())).Finished());
  EXPECT_TRUE(FileLoop().Finished());
  WriteFile(dir.File("plain"), "");
  EXPECT_TRUE(FileLoop(FileLocation(dir.File("plain").c_str())).Finished());
}

TEST(FileLoopTest, RestartOnAnotherFolder) {
  TempDir one;
  TempDir two;
  MakeFiles(one, {"x", "y"});
  MakeFiles(two, {"z"});
  FileLoop loop(FileLocation(one.Path().c_str()));
  ASSERT_TRUE(loop.Unfinished());
  // Starting again drops what was left of the first folder: "y" was still to come, but the next
  // entry is "z" and one step finishes the loop.
  loop.Start(FileLocation(two.Path().c_str()));
  ASSERT_TRUE(loop.Unfinished());
  EXPECT_STREQ(loop.Item().Name(), "z");
  ++loop;
  EXPECT_TRUE(loop.Finished());
}

TEST(FileLoopTest, ListIsTakenAtStart) {
  TempDir dir;
  MakeFiles(dir, {"a", "b", "c"});
  FileLoop loop(FileLocation(dir.Path().c_str()));
  WriteFile(dir.File("d"), "");            // created after the scan: not seen
  ASSERT_EQ(unlink(dir.File("b").c_str()), 0);  // removed after the scan: fails when reached
  EXPECT_STREQ(loop.Item().Name(), "a");
  // The step moves on before it throws: afterwards the location already names "b" and the loop is
  // unfinished. A caller can therefore catch the error and step again, which leads to "c" and not
  // back to "b".
  EXPECT_THROW(++loop, FileItemError);
  EXPECT_TRUE(loop.Unfinished());
  EXPECT_STREQ(loop.Location().FullPathName(), dir.File("b").c_str());
  ++loop;
  EXPECT_STREQ(loop.Item().Name(), "c");
  ++loop;
  EXPECT_TRUE(loop.Finished());
}

TEST(FileLoopTest, DanglingLinkThrowsFromTheStepThatReachesIt) {
  TempDir dir;
  ASSERT_EQ(symlink(dir.File("nowhere").c_str(), dir.File("a-link").c_str()), 0);
  WriteFile(dir.File("b"), "");
  // "a-link" sorts before "b", so it is the first entry and the constructor itself throws. With
  // "0" added below, the first entry can be read, and the error moves to the step that reaches the
  // link.
  EXPECT_THROW(FileLoop{FileLocation(dir.Path().c_str())}, FileItemError);

  WriteFile(dir.File("0"), "");
  FileLoop loop(FileLocation(dir.Path().c_str()));
  EXPECT_STREQ(loop.Item().Name(), "0");
  EXPECT_THROW(++loop, FileItemError);
  ++loop;
  EXPECT_STREQ(loop.Item().Name(), "b");
}

TEST(FileLoopTest, WildcardTable) {
  struct Row {
    const char* pattern;
    const char* name;
    bool match;
  };
  const std::string manyA(200, 'a');
  // "?" takes exactly one character, so "a?c" matches neither "ac" nor "abcd", while "*" may take
  // none. The row with 200 letters has no "b" to find: a matcher that retried every placing of its
  // seven "a"s would face about 2 * 10^12 of them, so the row also shows that the work stays
  // bounded.
  const Row rows[] = {
      {"*.log", "x.log", true},
      {"*.log", "x.LOG", false},
      {"*.log", "x.log.1", false},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"a?c", "abcd", false},
      {"*", "anything", true},
      {"**", "anything", true},
      {"a**b", "axyb", true},
      {"a*", "a", true},
      {"", "a", false},
      {"?", "", false},
      {"", "", true},
      {"*a*a*a*a*a*a*a*b", manyA.c_str(), false},
      // A star is a wildcard also where the name holds a star.
      {"*.log", "*x.log", true},
      {"*a", "*ba", true},
      {"a*", "a*", true},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(WildcardMatch(row.name, row.pattern), row.match) << "'" << row.pattern << "' on '" << row.name << "'";
  }
}

// Random patterns of "*", "?" and plain characters against random names,
// judged by fnmatch.fnmatchcase in one python run.
TEST(FileLoopTest, WildcardAgreesWithFnmatchcase) {
  // The seed is fixed and the numbers are reduced with the remainder operator, not a library
  // distribution, so every run tests the same 4000 pairs.
  std::mt19937 random(20240105);
  const std::string nameLetters = "ab.*?";
  // The star stands twice among six characters, so about a third of each pattern is stars, and
  // runs such as "**" are frequent.
  const std::string patternLetters = "ab.**?";
  std::string input;
  std::vector<bool> ours;
  for (int i = 0; i < 4000; ++i) {
    std::string name(1 + random() % 8, ' ');
    for (char& c : name) c = nameLetters[random() % nameLetters.size()];
    std::string pattern(random() % 7, ' ');
    for (char& c : pattern) c = patternLetters[random() % patternLetters.size()];
    // Neither alphabet holds a tab or a newline, so each line splits back into its pair without
    // doubt. An empty pattern, which is possible here, gives a line that begins with the tab.
    input += pattern + "\t" + name + "\n";
    ours.push_back(WildcardMatch(name.c_str(), pattern.c_str()));
  }
  std::string judged = RunPython(
      "import fnmatch, sys\n"
      "for line in sys.stdin.read().split('\\n')[:-1]:\n"
      "    pattern, name = line.split('\\t')\n"
      "    print(1 if fnmatch.fnmatchcase(name, pattern) else 0)\n",
      input);
  std::vector<std::string> verdicts = Lines(judged);
  // Must be an assertion that ends the test: the loop below indexes the verdicts by the positions
  // of our own results.
  ASSERT_EQ(verdicts.size(), ours.size());
  std::vector<std::string> rows = Lines(input);
  for (std::size_t i = 0; i < ours.size(); ++i) {
    EXPECT_EQ(ours[i], verdicts[i] == "1") << rows[i];
  }
}

TEST(FileLoopTest, WildcardStartFiltersTheFolder) {
  TempDir dir;
  MakeFiles(dir, {"x.log", "x.LOG", "x.log.1", "a", "abc", "ac", "abcd"});
  FileLocation folder(dir.Path().c_str());
  EXPECT_EQ(WildcardListing(folder, "*.log"), (std::vector<std::string>{"x.log"}));
  EXPECT_EQ(WildcardListing(folder, "a?c"), (std::vector<std::string>{"abc"}));
  EXPECT_EQ(WildcardListing(folder, "a*"), (std::vector<std::string>{"a", "abc", "abcd", "ac"}));
  EXPECT_EQ(WildcardListing(folder, "*").size(), 7u);
  EXPECT_EQ(WildcardListing(folder, "**").size(), 7u);
  EXPECT_TRUE(WildcardListing(folder, "").empty());
}

TEST(FileLoopTest, TypedLoops) {
  TempDir dir;
  MakeFiles(dir, {"a.log", "b.LOG", "c.bkg", "d.htm", "e.html", "f", "g.so"});
  FileLocation folder(dir.Path().c_str());
  auto typed = [&](FileType type) {
    std::vector<std::string> names;
    for (TypedFileLoop loop(folder, type); loop.Unfinished(); ++loop) names.push_back(loop.Item().Name());
    return names;
  };
  // The typed loop tells letter case apart, so "b.LOG" is left out, and the HTML type finds
  // "d.htm" but not "e.html". The Site type has no extension of its own and lists all seven files.
  EXPECT_EQ(typed(AdviceFileTypes::Log()), (std::vector<std::string>{"a.log"}));
  EXPECT_EQ(typed(AdviceFileTypes::BackLog()), (std::vector<std::string>{"c.bkg"}));
  EXPECT_EQ(typed(AdviceFileTypes::HTML()), (std::vector<std::string>{"d.htm"}));
  EXPECT_EQ(typed(AdviceFileTypes::Inspector()), (std::vector<std::string>{"g.so"}));
  EXPECT_EQ(typed(AdviceFileTypes::Site()).size(), 7u);

  std::vector<std::string> patterned;
  for (TypedFileLoop loop(folder, "?.*"); loop.Unfinished(); ++loop) patterned.push_back(loop.Item().Name());
  // "f" is the one name without a dot in second place, so six of the seven match.
  EXPECT_EQ(patterned.size(), 6u);

  TypedFileLoop restart(folder, AdviceFileTypes::Log());
  restart.Start(folder, AdviceFileTypes::BackLog());
  ASSERT_TRUE(restart.Unfinished());
  EXPECT_STREQ(restart.Item().Name(), "c.bkg");
}

}  // namespace
