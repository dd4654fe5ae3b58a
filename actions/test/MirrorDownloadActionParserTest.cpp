// The download pre-pass over whole scripts, with a scripted evaluator.
#include <gtest/gtest.h>

#include <string>

#include "ActionParameterTable.h"
#include "ActionSyntaxError.h"
#include "ActionTestSupport.h"
#include "MirrorDownloadActionParser.h"

namespace {

// 40 hex digits in mixed case; the entries are expected to keep the case as written.
const char kSha1[] = "0123456789abcdef0123456789ABCDEF01234567";

// Each entry as "url|size|type:value|name|required".
std::string Describe(const DownloadList& list) {
  std::string out;
  for (unsigned long i = 0; i < list.GetCount(); ++i) {
    const DownloadFileInfo& e = list.GetDownloadFileInfo(i);
    out += std::string(e.m_url.Text()) + "|" + e.m_sizeText.Text() + "|" + e.m_hashType.Text() + ":" +
           e.m_hashValue.Text() + "|" + e.m_name.Text() + "|" + (e.m_required ? "1" : "0") + ";";
  }
  return out;
}

}  // namespace

TEST(MirrorDownloadActionParser, CollectsTheDownloadsOfAScript) {
  const std::string sha1 = kSha1;
  struct Case {
    const char* name;
    std::string script;
    std::string entries;  // Describe() of the list, or the error class
    // The count of the parameter table after the run. A parameter command in a false branch adds
    // nothing, while a download there is still listed, only as not required.
    unsigned long parameters;
  } cases[] = {
      {"download checked by continue if",
       "download http://h/a.bin\ncontinue if {(size of file \"a.bin\" of folder \"__Download\" = 1024) and "
       "(sha1 of file \"a.bin\" of folder \"__Download\" = \"" + sha1 + "\")}\n",
       "http://h/a.bin|1024|sha1:" + sha1 + "||1;", 0},
      {"save and open are skipped", "download save open http://h/b\n", "http://h/b||sha1:||1;", 0},
      {"download now adds nothing", "download now http://h/c\n", "", 0},
      {"two downloads in a row", "download http://h/1\ndownload http://h/2\ncontinue if {size of x is 5}\n",
       "http://h/1||sha1:||1;http://h/2|5|sha1:||1;", 0},
      {"false branch is not required",
       "if {cond false}\ndownload http://h/f\nelse\ndownload http://h/t\nendif\n",
       "http://h/f||sha1:||0;http://h/t||sha1:||1;", 0},
      {"download as", "download as tool.tar http://h/x/y\n", "http://h/x/y||sha1:|tool.tar|1;", 0},
      {"prefetch", "prefetch p.bin sha1:" + sha1 + " size:77 http://h/p\n", "http://h/p|77|sha1:" + sha1 + "|p.bin|1;",
       0},
      {"prefetch with three words", "prefetch p.bin sha1:" + sha1 + " size:77\n", "PrefetchCommandSyntaxError", 0},
      {"name starting with a full stop", "download as .hidden http://h/p\n", "DownloadNameError", 0},
      {"name holding a slash", "prefetch a/b sha1:x size:1 http://h/p\n", "DownloadNameError", 0},
      {"33-character name", "download as " + std::string(33, 'n') + " http://h/p\n", "DownloadNameError", 0},
      {"32-character name", "download as " + std::string(32, 'n') + " http://h/p\n",
       "http://h/p||sha1:|" + std::string(32, 'n') + "|1;", 0},
      {"expression in place of the SHA-1",
       "download http://h/e\ncontinue if {sha1 of file \"e\" = (parameter \"h\")}\n", "http://h/e||sha1:||1;", 0},
      {"39 hex digits and a size with letters",
       "download http://h/e\ncontinue if {sha1 of file \"e\" = \"" + sha1.substr(1) + "\" and size of it = 12kb}\n",
       "http://h/e||sha1:||1;", 0},
      {"parameter in a false branch",
       "if {cond false}\nparameter \"a\"=\"1\"\nendif\nparameter \"b\"=\"2\"\n", "", 1},
      {"createfile until in a false branch with one delimiter",
       "if {cond false}\ncreatefile until @end\ndownload http://h/no\nendif\n@end\nendif\ndownload http://h/yes\n",
       "http://h/yes||sha1:||1;", 0},
      {"createfile until body is no command",
       "createfile until @end\ndownload http://h/body\n@end\ndownload http://h/after\n",
       "http://h/after||sha1:||1;", 0},
      {"a quoted blank is no URL", "download \"   \"\ndownload as n \" \"\n", "", 0},
      {"prefetch with a blank URL", "prefetch p sha1:x size:1 \"  \"\n", "PrefetchCommandSyntaxError", 0},
      {"failed substitution", "if {broken}\ndownload http://h/x\nendif\n", "SubstitutionError", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    actiontest::ScriptedEvaluator evaluator;
    // Answers the condition with a capital F, and the branch still has to count as false. The text
    // "broken" gets no answer here, and its case expects a SubstitutionError.
    evaluator.answers["cond false"] = "False";
    ActionParameterTable parameters;
    ClientMirrorDownloadActionParser parser(&parameters);
    DownloadList list;
    WinVersion minimum;
    std::string got;
    try {
      const bool any = parser.BuildMirrorDownloadList(Stringy(c.script.c_str()), list, minimum);
      got = Describe(list);
      // The return value says whether the list has entries; the list must be marked as built even
      // when it stays empty, as for "download now".
      EXPECT_EQ(any, list.GetCount() != 0);
      EXPECT_TRUE(list.m_listBuilt);
    } catch (const ActionSyntaxError& error) {
      // For a refused script the text of the exception, the name of the error class, takes the
      // place of the entries.
      got = error.what();
    }
    EXPECT_EQ(got, c.entries);
    // Checked after an error as well: the refused scripts leave no parameter behind.
    EXPECT_EQ(parameters.GetCount(), c.parameters);
  }
}

TEST(MirrorDownloadActionParser, ParametersChooseTheLaterBranches) {
  ActionParameterTable parameters;
  // The evaluator answers from the table the pre-pass fills.
  static ActionParameterTable* table;
  // The lambda captures nothing and reaches the table through this static pointer, which therefore
  // has to be set before the parser evaluates the first condition.
  table = &parameters;
  RelevanceSubstitution::SetEvaluator([](const char* text, unsigned long length, Stringy& out) {
    if (std::string(text, length) != "exists parameter \"h\"") return false;
    ConstData value;
    // The blanks and capitals of " TRUE " must not matter: the second branch counts as true.
    out += table->Find(ConstData("h"), value) ? " TRUE " : "false";
    return true;
  });
  ClientMirrorDownloadActionParser parser(&parameters);
  DownloadList list;
  WinVersion minimum;
  ASSERT_TRUE(parser.BuildMirrorDownloadList(
      Stringy("if {exists parameter \"h\"}\ndownload http://h/before\nendif\nparameter \"h\"=\"1\"\n"
              "if {exists parameter \"h\"}\ndownload http://h/after\nendif\n"),
      list, minimum));
  // The first condition runs while the table is empty, so its download is not required (0). The
  // parameter command then enters h, and the same condition makes the second download required
  // (1).
  EXPECT_EQ(Describe(list), "http://h/before||sha1:||0;http://h/after||sha1:||1;");
  // The evaluator outlives this test while the table it points to does not, so it has to be taken
  // out before the function returns.
  RelevanceSubstitution::SetEvaluator(nullptr);
}
