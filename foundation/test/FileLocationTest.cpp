/*
 * Checks how a path text becomes a FileLocation, how a child name is joined to a parent, and how
 * locations are named, compared, changed and copied. The table-driven tests put each case's input
 * into the failure trace. Construction drops trailing slashes but keeps a lone root slash, while
 * SetFullPathName stores its text untouched, so a path such as "/tmp/" can be set up only through
 * the setter here.
 */
#include "FileLocation.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(FileLocation, FromText) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"/", "/"},
      {"///", "/"},
      {"/var/opt/", "/var/opt"},
      {"/var/opt//", "/var/opt"},
      {"/var//opt", "/var//opt"},  // only trailing slashes go
      {"a/", "a"},
      {"", ""},
      {"Logs", "Logs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_STREQ(FileLocation(c.text).FullPathName(), c.expected);
    EXPECT_STREQ(MakeFileLocation(c.text).FullPathName(), c.expected);
  }
  // The cast gives the null the type of a text; it ends as the same empty path as "".
  EXPECT_STREQ(FileLocation(static_cast<const char*>(nullptr)).FullPathName(), "");
  EXPECT_TRUE(FileLocation("") == FileLocation());
  EXPECT_FALSE(FileLocation("") != FileLocation());
  EXPECT_FALSE(FileLocation("") < FileLocation());
}

// The joining slash goes in without a look at slashes already there, so "/" and "x" give "//x". It
// is left out when either side is empty once the name's trailing slashes are gone: "/var" with
// "///" stays "/var", and an empty parent with "Logs//" gives the relative "Logs".
TEST(FileLocation, Children) {
  struct Case {
    const char* parent;  // null for an empty location
    const char* name;
    const char* expected;
  } cases[] = {
      {"/var", "Logs/", "/var/Logs"},
      {"/var", "Logs", "/var/Logs"},
      {"/var", "/", "/var"},
      {"/var", "///", "/var"},
      {"/var", "", "/var"},
      {"/var", nullptr, "/var"},
      {nullptr, "Logs", "Logs"},
      {"", "Logs//", "Logs"},
      {"/", "x", "//x"},
      {"/var", "/x", "/var//x"},  // leading slashes of the name stay
      {"/var", "a/b", "/var/a/b"},
      {nullptr, "", ""},
      {nullptr, nullptr, ""},
      {"", "/", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.parent ? c.parent : "(empty)") + " + " + (c.name ? c.name : "(null)"));
    FileLocation parent = c.parent ? FileLocation(c.parent) : FileLocation();
    EXPECT_STREQ(FileLocation(parent, c.name).FullPathName(), c.expected);
    if (c.name) {
      EXPECT_STREQ(FileLocation(parent, ConstData(c.name)).FullPathName(), c.expected);
    }
  }
  // A view is read only up to its end.
  const char* text = "LogsXYZ";
  // The view covers 4 of the 7 characters and has no NUL at its end; reading on to the NUL would
  // give "/var/LogsXYZ".
  EXPECT_STREQ(FileLocation(FileLocation("/var"), ConstData(text, std::size_t{4})).FullPathName(), "/var/Logs");
  EXPECT_STREQ(FileLocation(FileLocation("/var"), ConstData()).FullPathName(), "/var");
}

// The name is what follows the last slash. A path without a slash has an empty name, so "Logs"
// gives "" and not "Logs".
TEST(FileLocation, Name) {
  struct Case {
    const char* path;
    const char* name;
  } cases[] = {
      {"/var/opt/Logs", "Logs"}, {"Logs", ""}, {"/", ""}, {"/x", "x"}, {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    FileLocation location(c.path);
    EXPECT_STREQ(location.Name(), c.name);
    // The name lies inside the location's own text.
    const char* full = location.FullPathName();
    // The upper bound is inclusive because an empty name points at the closing NUL.
    EXPECT_TRUE(location.Name() >= full && location.Name() <= full + std::string(full).size());
  }
  FileLocation trailing;
  trailing.SetFullPathName("/tmp/");
  EXPECT_STREQ(trailing.Name(), "");
  EXPECT_STREQ(FileLocation().Name(), "");
}

TEST(FileLocation, ComparisonIgnoresAsciiCaseOnly) {
  struct Case {
    const char* a;
    const char* b;
    // Expected sign of a compared with b; -1 means a sorts first.
    int sign;
  } cases[] = {
      {"/Var/Opt", "/var/opt", 0},
      {"/var/a", "/var/B", -1},
      {"/var", "/var/x", -1},
      {"/_", "/a", -1},  // letters fold to lower case, so "_" sorts first
      {"/\xc4", "/\xe4", -1},  // Latin-1 letters are not folded
      {"", "/", -1},
  };
  // Reduces a result to -1, 0 or 1, so the checks depend on its sign and not its size: -7 becomes
  // 0 - 1 = -1.
  auto sign = [](int v) { return (v > 0) - (v < 0); };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    FileLocation a(c.a), b(c.b);
    EXPECT_EQ(sign(CompareIgnoreCase(c.a, c.b)), c.sign);
    EXPECT_EQ(sign(CompareIgnoreCase(c.b, c.a)), -c.sign);
    EXPECT_EQ(a == b, c.sign == 0);
    EXPECT_EQ(a != b, c.sign != 0);
    EXPECT_EQ(a < b, c.sign < 0);
    EXPECT_EQ(b < a, c.sign > 0);
  }
  // Three characters match after folding; the fourth, "x" against "y", decides only when the limit
  // reaches it.
  EXPECT_EQ(CompareIgnoreCaseN("abcX", "ABCy", 3), 0);
  EXPECT_LT(CompareIgnoreCaseN("abcX", "ABCy", 4), 0);
  EXPECT_EQ(CompareIgnoreCaseN("x", "y", 0), 0);
  EXPECT_EQ(CompareIgnoreCaseN("ab", "AB", 100), 0);  // stops at the NUL
  EXPECT_LT(CompareIgnoreCaseN("ab", "ABC", 100), 0);
}

TEST(FileLocation, SetFullPathNameKeepsTheTextAsGiven) {
  FileLocation location("/var");
  location.SetFullPathName("/tmp/");
  EXPECT_STREQ(location.FullPathName(), "/tmp/");
  location.SetFullPathName(location.FullPathName());
  EXPECT_STREQ(location.FullPathName(), "/tmp/");

  location.SetFullPathName("/var/opt/Logs");
  // The argument points 9 characters into the text being replaced, so the old text must stay
  // readable until the new one has been taken from it.
  location.SetFullPathName(location.Name());  // a text inside its own path
  EXPECT_STREQ(location.FullPathName(), "Logs");

  location.SetFullPathName(nullptr);
  EXPECT_STREQ(location.FullPathName(), "");
  EXPECT_TRUE(location == FileLocation());
}

TEST(FileLocation, CopiesOwnTheirText) {
  FileLocation original("/var/opt");
  FileLocation copy(original);
  FileLocation assigned;
  assigned = original;
  // Changing the source after both copies shows that neither shares its text.
  original.SetFullPathName("/elsewhere");
  EXPECT_STREQ(copy.FullPathName(), "/var/opt");
  EXPECT_STREQ(assigned.FullPathName(), "/var/opt");
  // Self-assignment must not drop the text before it is copied.
  assigned = assigned;
  EXPECT_STREQ(assigned.FullPathName(), "/var/opt");
  assigned = FileLocation();
  EXPECT_STREQ(assigned.FullPathName(), "");
  // With parentheses instead of braces this line would declare a function.
  FileLocation emptyCopy{FileLocation()};
  EXPECT_STREQ(emptyCopy.FullPathName(), "");
}

}  // namespace
