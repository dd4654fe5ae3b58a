/*
 * Runs short action scripts against real files in a temporary folder that doubles as the site
 * folder, then compares the log entries, the failed state and the bytes left on disk. The fixture
 * lays down a few known files and canned answers for the expressions in braces. A script goes into
 * a run object, is run to its end, and the results are read from that object, from the recorded
 * log and from the folder. The log belongs to the fixture and grows from run to run, so a test
 * with several runs must clear it before each of them.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "ActionTestSupport.h"
#include "TestSupport.h"

namespace {

using actiontest::RecordingServices;
using actiontest::ScriptedEvaluator;
using actiontest::ScriptRun;
using testsupport::TempDir;
using Log = std::vector<std::string>;

// The search resumes after the inserted text, so a replacement that itself contains the pattern is
// not expanded again. The pattern must not be empty, because an empty one is found at every
// position. With $T as /tmp/x, "copy $T/a $T/new" becomes "copy /tmp/x/a /tmp/x/new".
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before the next line can read it. Existing content is truncated, and binary mode keeps line ends
// as given.
void Write(const std::string& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }


struct FileCase {
  const char* name;
  const char* script;  // $T: the test's folder, also the site folder
  bool failed;
  Log log;             // each entry ends " (remedon 1234)"
  // Null when the case leaves no file worth checking; the content is then ignored.
  const char* file;    // a file below $T to look at afterwards
  const char* content; // its content, or null: it must not exist
};

class FileCommandsTest : public ::testing::Test {
protected:
  // Also called by hand for each row of the table test, so it must work on a folder that is
  // already filled: the files are rewritten, and the repeated mkdir merely fails without effect.
  // The value "b c" holds a blank so that a substituted file name can show whether it is split.
  void SetUp() override {
    evaluator.answers = {{"v", "1"}, {"n", "b c"}};
    Write(dir.File("a"), "A");
    Write(dir.File("exists"), "E");
    Write(dir.File("b c"), "BC");
    Write(dir.File("__appendfile"), "old\n");
    ::mkdir(dir.File("__Download").c_str(), 0700);
  }

  RecordingServices services;
  ScriptedEvaluator evaluator;
  TempDir dir;
};

TEST_F(FileCommandsTest, CommandsTheirFilesAndLogEntries) {
  // A failed delete is logged but lets the script go on, while a failed copy, move, createfile or
  // extract ends with the run failed. A createfile body is cut at the delimiter and each piece
  // between line feeds gets \r\n: "x\n1\n" has an empty last piece and gives "x\r\n1\r\n\r\n",
  // whereas "ab\ncd" gives "ab\r\ncd\r\n". When a later body line fails to substitute, the lines
  // before it are already in the file.
  const FileCase cases[] = {
      {"delete of a missing file goes on", "delete $T/none\n// next", false,
       {"Command failed (File not found) delete $T/none"}, nullptr, nullptr},
      {"delete whose substitution fails goes on", "delete $T/{nope}\ncontinue if {bad", true,
       {"Command failed (Relevance substitution failed) delete $T/{nope}",
        "Command failed (Relevance substitution failed) continue if {bad"},
       nullptr, nullptr},
      {"delete of a quoted name takes only it", "delete \"$T/a\" $T/exists", false,
       {"Command succeeded delete \"$T/a\" $T/exists"}, "exists", "E"},
      {"delete of an unquoted name keeps its blanks", "delete $T/{n}", false, {"Command succeeded delete $T/b c"},
       "b c", nullptr},
      {"copy", "copy $T/a $T/new", false, {"Command succeeded copy $T/a $T/new"}, "new", "A"},
      {"copy onto an existing target", "copy $T/a $T/exists", true, {"Command failed (Copy failed) copy $T/a $T/exists"},
       "exists", "E"},
      {"copy with one name", "copy $T/a", true, {"Command failed (Missing source or destination) copy $T/a"},
       nullptr, nullptr},
      {"move of a quoted name with blanks", "move \"$T/b c\" $T/moved", false,
       {"Command succeeded move \"$T/b c\" $T/moved"}, "moved", "BC"},
      {"move of a missing file", "move $T/none $T/moved", true, {"Command failed (Move failed) move $T/none $T/moved"},
       "moved", nullptr},
      {"two appendfile lines empty the old file first", "appendfile one {v}\nappendfile two", false,
       {"Command succeeded appendfile one {v}", "Command succeeded (file created) appendfile one 1",
        "Command succeeded appendfile one 1", "Command succeeded appendfile two"},
       "__appendfile", "one 1\ntwo\n"},
      {"createfile body with an expression", "createfile until END\nx\n{v}\nEND\n// after", false,
       {"Command succeeded createfile until END"}, "__createfile", "x\r\n1\r\n\r\n"},
      {"createfile cut before a delimiter inside a line", "createfile until END\nab\ncdENDef\n// after", false,
       {"Command succeeded createfile until END"}, "__createfile", "ab\r\ncd\r\n"},
      {"createfile without its delimiter touches no file", "createfile until END\nx\n", true,
       {"Command failed (Missing delimiter in script) createfile until END"}, "__createfile", nullptr},
      {"createfile whose body fails to substitute", "createfile until END\nx\n{nope}\nEND", true,
       {"Command failed (Substitution failed while writing file) createfile until END"}, "__createfile", "x\r\n"},
      {"extract takes the name literally", "extract {v}", true,
       {"Command failed (Unable to extract file.  Named file not found in __Download folder) extract {v}"}, nullptr,
       nullptr},
  };
  for (const FileCase& c : cases) {
    // Earlier rows delete, move or append to the standard files, so they are put back before each
    // row.
    SetUp();
    services.log.clear();
    // These three are products of the scripts that SetUp does not rewrite; one left over would
    // break the rows that expect no such file or copy to a new name.
    std::remove(dir.File("__createfile").c_str());
    std::remove(dir.File("new").c_str());
    std::remove(dir.File("moved").c_str());
    Stringy site(dir.Path().c_str());
    ScriptRun run(Replace(c.script, "$T", dir.Path()), &site);
    run.RunToEnd();
    EXPECT_EQ(run.failed, c.failed) << c.name;
    Log expected;
    // The expected entries carry the same folder path as the script, since the log repeats the
    // command text.
    for (const std::string& line : c.log) expected.push_back(Replace(line, "$T", dir.Path()) + " (remedon 1234)");
    EXPECT_EQ(services.log, expected) << c.name;
    if (c.file) {
      if (c.content)
        EXPECT_EQ(testsupport::ReadFile(dir.File(c.file)), c.content) << c.name;
      else
        EXPECT_FALSE(actiontest::PathExists(dir.File(c.file))) << c.name;
    }
    // The counter is not reset between rows, so one row that raises it makes the later rows fail
    // as well.
    EXPECT_EQ(services.contexts, 0) << c.name;
  }
}

TEST_F(FileCommandsTest, CreateFileLeavesTheScriptAfterItsDelimiterLine) {
  Stringy site(dir.Path().c_str());
  ScriptRun run("createfile until END\nx\nEND\ncontinue if {v}", &site);
  run.RunToEnd();
  // The line after the body is read as a command: "1" is not true.
  EXPECT_TRUE(run.failed);
  ASSERT_EQ(services.log.size(), 2u);
  // The entry shows the command as written, with {v} still in braces, although its value decided
  // the outcome.
  EXPECT_EQ(services.log[1], "Command succeeded (evaluated false) continue if {v} (remedon 1234)");
  // Lines count from 1 and the body counts too: createfile is 1, x is 2, END is 3, and the command
  // that stopped the run is 4.
  EXPECT_EQ(run.currentLine, 4);
}

// The bytes of a file as od -c shows them, blanks squeezed.
std::string OdC(const std::string& path) {
  // tr turns line feeds into blanks and squeezes each series to one, so od's column widths and
  // line breaks do not matter. A blank in the file itself disappears among the separators.
  return testsupport::RunCommand("{ od -An -c '" + path + "' | tr -s ' \\n' ' '; }").out;
}

TEST_F(FileCommandsTest, LineEndsAsOdShowsThem) {
  Stringy site(dir.Path().c_str());
  ScriptRun run("appendfile a b\nappendfile c\ncreatefile until END\nx {v}\ny\nEND", &site);
  run.RunToEnd();
  EXPECT_FALSE(run.failed);
  // appendfile ends its lines with a bare line feed, createfile with \r\n.
  EXPECT_EQ(OdC(dir.File("__appendfile")), " a b \\n c \\n ");
  EXPECT_EQ(OdC(dir.File("__createfile")), " x 1 \\r \\n y \\r \\n \\r \\n ");
}

// The agent's own files of fixed name replace whatever holds the name, a
// link included: its target, outside the site folder, is never created or
// written.
TEST_F(FileCommandsTest, FixedNameFilesAreNeverWrittenThroughALink) {
  TempDir outside;
  // SetUp made a regular file of this name, and symlink fails when the name is taken. The new link
  // dangles on purpose: opening it for writing would create the target.
  std::remove(dir.File("__appendfile").c_str());
  ::symlink(outside.File("created-by-append").c_str(), dir.File("__appendfile").c_str());
  Write(outside.File("kept"), "kept");
  ::symlink(outside.File("kept").c_str(), dir.File("__createfile").c_str());
  Stringy site(dir.Path().c_str());
  ScriptRun run("appendfile one\ncreatefile until END\nbody\nEND", &site);
  run.RunToEnd();
  EXPECT_FALSE(run.failed);
  EXPECT_FALSE(actiontest::PathExists(outside.File("created-by-append")));
  EXPECT_EQ(testsupport::ReadFile(outside.File("kept")), "kept");
  struct stat status;
  // lstat looks at the name itself; stat would follow a link and report a regular file even if the
  // link were still there.
  ASSERT_EQ(::lstat(dir.File("__appendfile").c_str(), &status), 0);
  EXPECT_TRUE(S_ISREG(status.st_mode));
  EXPECT_EQ(testsupport::ReadFile(dir.File("__appendfile")), "one\n");
  ASSERT_EQ(::lstat(dir.File("__createfile").c_str(), &status), 0);
  EXPECT_TRUE(S_ISREG(status.st_mode));
  EXPECT_EQ(testsupport::ReadFile(dir.File("__createfile")), "body\r\n\r\n");
}

// Archives written by python, names cleaned by the archive reader: nothing
// lands outside the download folder.
TEST_F(FileCommandsTest, ExtractUnpacksIntoTheDownloadFolder) {
  struct Case {
    const char* members;  // JSON of [name, content] pairs
    const char* file;     // below __Download
    const char* content;
  };
  const Case cases[] = {
      {R"([["b.txt", "1"]])", "b.txt", "1"},
      {R"([["..\\x:y", "2"]])", "x_y", "2"},
      {R"([["../up", "3"]])", "up", "3"},
  };
  Stringy site(dir.Path().c_str());
  for (const Case& c : cases) {
    const std::string archive = dir.File("__Download/arch.dat");
    // Single quotes keep the shell from touching the double quotes and backslashes of the JSON.
    testsupport::CommandResult made = testsupport::RunCommand("python3 " KLD_TEST_DATA_DIR "/archive_file.py '" +
                                                              archive + "' '" + c.members + "'");
    ASSERT_EQ(made.status, 0) << made.out;
    services.log.clear();
    ScriptRun run("extract arch.dat", &site);
    run.RunToEnd();
    EXPECT_FALSE(run.failed) << c.members;
    EXPECT_EQ(services.log, (Log{"Command succeeded extract arch.dat (remedon 1234)"})) << c.members;
    EXPECT_EQ(testsupport::ReadFile(dir.File(std::string("__Download/") + c.file)), c.content) << c.members;
    // The site folder is the parent of __Download, so a name that kept its "../" would land here.
    EXPECT_FALSE(actiontest::PathExists(dir.File(c.file))) << c.members;
  }
  // Not an archive.
  Write(dir.File("__Download/arch.dat"), "plain text");
  services.log.clear();
  // The file exists but cannot be read as an archive, which gives another message than a name not
  // found in the folder.
  ScriptRun bad("extract arch.dat", &site);
  bad.RunToEnd();
  EXPECT_TRUE(bad.failed);
  EXPECT_EQ(services.log, (Log{"Command failed (Unable to extract archive file.) extract arch.dat (remedon 1234)"}));
}

}  // namespace
