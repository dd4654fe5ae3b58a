// Module files from python3's email, zlib and base64 modules, unpacked into
// the stage folder and committed into the inspector folder; judged by cmp,
// find -newer, dlopen and a helper process that maps the old library.
#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ActionTestSupport.h"
#include "ModuleFile.h"
#include "SiteDataFixture.h"
#include "StoragePath.h"
#include "TestSupport.h"

namespace {

using actiontest::PathExists;
using actiontest::RecordingServices;
using actiontest::ScriptRun;
using Log = std::vector<std::string>;

// Ends the log lines that repeat a command; the indented lines a commit writes for its modules do
// not have it.
const std::string kEnd = " (remedon 1234)";

// Single quotes carry blanks and the double quotes of the JSON options through the shell as one
// word. The text must not hold a single quote itself.
std::string Quote(const std::string& text) { return "'" + text + "'"; }

// A module file of the library; options as module_file.py takes them.
void MakeModule(const std::string& out, const std::string& library, const std::string& options) {
  testsupport::CommandResult made = testsupport::RunCommand("python3 " KLD_TEST_DATA_DIR "/module_file.py " +
                                                            Quote(out) + " " + Quote(library) + " " + Quote(options));
  // A fatal assertion leaves only this helper; the test that called it goes on.
  ASSERT_EQ(made.status, 0) << made.out;
}

bool SameBytes(const std::string& a, const std::string& b) {
  // cmp also returns non-zero when a file cannot be read, so a missing file counts as different.
  return testsupport::RunCommand("cmp -s " + Quote(a) + " " + Quote(b)).status == 0;
}

// Gives each test its own storage folder, a random library to pack, and ways to run a script and
// to find out which files changed. A check sets Marker() first, does its work, and then asks
// ChangedOutsideStage() for what was written.
class ModuleFileTest : public ::testing::Test {
protected:
  void SetUp() override {
    services.realModules = true;
    stage = StoragePath::GetModuleStageLocation().FullPathName();
    inspectors = StoragePath::GetInspectLocation().FullPathName();
    // The stage folder is not made here. The unpacking test, which calls NewModule without a
    // script, makes it itself.
    testsupport::RunCommand("mkdir -p " + Quote(inspectors) + " " + Quote(Notes()));
    library = storage.Root().File("library.bin");
    // Random bytes hardly compress, so the packed module stays well above the 256 decoded bytes
    // that the one-line case needs.
    testsupport::RunCommand("head -c 3000 /dev/urandom > " + Quote(library));
    notes = Stringy(Notes().c_str());
  }
  std::string Notes() const { return storage.Root().File("notes"); }
  // Files below the storage root changed since the marker was made, the
  // stage folder left out.
  std::string ChangedOutsideStage(const std::string& marker) {
    // Folders are left out because their own time changes whenever an entry is added or removed.
    // An empty result means that no file outside the stage folder was written.
    return testsupport::RunCommand("find " + Quote(storage.Root().Path()) + " -newer " + Quote(marker) +
                                   " ! -type d ! -path " + Quote(stage + "/*") + " ! -path " + Quote(marker))
        .out;
  }
  // Every file so far dated two minutes back, the marker one minute back:
  // whatever is written from now on is newer than the marker.
  std::string Marker() {
    const std::string marker = storage.Root().File("marker");
    testsupport::WriteFile(marker, "");
    testsupport::RunCommand("find " + Quote(storage.Root().Path()) + " -type f -exec touch -d '2 minutes ago' {} +");
    // This has to follow the find, which dates the marker back two minutes along with the other
    // files.
    testsupport::RunCommand("touch -d '1 minute ago' " + Quote(marker));
    return marker;
  }
  // Runs the script with the notation folder of the test.
  Log Run(const std::string& script, bool* failed = nullptr) {
    // Emptied first, so that the returned log holds the lines of this script alone.
    services.log.clear();
    ScriptRun run(script);
    // The command gets the address of the fixture's member, which has to outlive the run.
    run.command.m_notationFolderPath = &notes;
    run.RunToEnd();
    if (failed) *failed = run.failed;
    return services.log;
  }

  sitetest::Storage storage;
  RecordingServices services;
  std::string stage, inspectors, library;
  Stringy notes;
};

TEST_F(ModuleFileTest, UnpackingTable) {
  const std::string second = storage.Root().File("second.bin");
  testsupport::WriteFile(second, "the second library");
  // Each case packs the library with other options and hands it to NewModule. An accepted module
  // must appear in the stage folder under its name with the library's bytes; a refused one must
  // leave neither a staged file nor the intermediate.
  struct Case {
    const char* what;
    std::string options;
    const char* staged;  // null: refused
  };
  const Case cases[] = {
      {"a module part", R"({"name": "libA.so"})", "libA.so"},
      {"one base64 line decoding past 256 bytes", R"({"name": "libA.so", "line": 0})", "libA.so"},
      {"two module parts give the first", R"({"name": "libA.so", "second": ")" + second + R"("})", "libA.so"},
      {"the encoding in capitals", R"({"name": "libA.so", "encoding": "BASE64"})", nullptr},
      {"a wrong stored checksum", R"({"name": "libA.so", "bad_crc": true})", nullptr},
      {"a module part inside multipart/mixed", R"({"name": "libA.so", "wrapper": "mixed"})", nullptr},
      {"no module name", R"({})", nullptr},
      {"an empty module name", R"({"name": ""})", nullptr},
      {"a name leaving the folder", R"({"name": "../x"})", nullptr},
      {"a name below the folder", R"({"name": "sub/x"})", nullptr},
      {"the parent", R"({"name": ".."})", nullptr},
      {"a deletion marker", R"({"name": "__delx"})", nullptr},
      {"a deletion marker in capitals", R"({"name": "__DELlibA.so"})", nullptr},
  };
  const std::string module = storage.Root().File("module.bin");
  const FileLocation intermediate(FileLocation(Notes().c_str()), "__libA.so");
  testsupport::RunCommand("mkdir -p " + Quote(stage));
  for (const Case& c : cases) {
    testsupport::RunCommand("rm -rf " + Quote(stage) + "/* " + Quote(storage.Root().File("x")));
    MakeModule(module, library, c.options);
    // Taken after the module file is made, which would otherwise be reported as a change.
    const std::string marker = Marker();
    Stringy staged;
    const bool ok = NewModule(FileLocation(module.c_str()), FileLocation(stage.c_str()), intermediate, staged);
    EXPECT_EQ(ok, c.staged != nullptr) << c.what;
    if (c.staged) {
      EXPECT_STREQ(staged.Text(), c.staged) << c.what;
      EXPECT_TRUE(SameBytes(stage + "/" + c.staged, library)) << c.what;
      // The intermediate stays, holding the decoded, still compressed module.
      EXPECT_EQ(testsupport::ReadFile(intermediate.FullPathName()).substr(0, 7), "##SC001") << c.what;
      // The intermediate lies in the notes folder, outside the stage, so it has to go before the
      // check for changed files below.
      testsupport::RunCommand("rm -f " + Quote(intermediate.FullPathName()));
    } else {
      // With -A hidden files are listed too, so a leftover under a dotted name would show.
      EXPECT_EQ(testsupport::RunCommand("ls -A " + Quote(stage)).out, "") << c.what;
      EXPECT_FALSE(PathExists(intermediate.FullPathName())) << c.what;
    }
    EXPECT_EQ(ChangedOutsideStage(marker), "") << c.what;
  }
}

TEST_F(ModuleFileTest, AddAndCommitGiveTheLibraryThatLoads) {
  const std::string module = storage.Root().File("module.bin");
  MakeModule(module, KLD_TEST_INSPECTOR_FILE, R"({"name": "libTestInspector.so"})");
  // Starts as true, so the check below passes only if Run really stored the outcome.
  bool failed = true;
  const Log log = Run("module add " + module + "\nmodule commit", &failed);
  EXPECT_FALSE(failed);
  // The commit takes no argument, and its lines therefore have two blanks before the bracket: one
  // ends the command text and one begins kEnd.
  EXPECT_EQ(log, (Log{"Command succeeded module add " + module + kEnd, "module commit " + kEnd,
                      "  added module libTestInspector.so", "Command succeeded module commit " + kEnd}));
  const std::string committed = inspectors + "/libTestInspector.so";
  EXPECT_TRUE(SameBytes(committed, KLD_TEST_INSPECTOR_FILE));
  // RTLD_NOW resolves the symbols while loading, so an unresolved one makes dlopen fail here and
  // not at a later call.
  void* handle = dlopen(committed.c_str(), RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(handle, nullptr) << dlerror();
  if (handle) dlclose(handle);
  // The library must be alone in the folder, with no temporary file of the commit beside it.
  EXPECT_EQ(testsupport::RunCommand("ls -A " + Quote(inspectors)).out, "libTestInspector.so\n");
}

TEST_F(ModuleFileTest, TheStagedNameMustHaveItsDeletionStagedToo) {
  // The path is named new.bin, the module libOld.so: the library it would
  // replace is libOld.so.
  testsupport::WriteFile(inspectors + "/libOld.so", "old");
  const std::string module = storage.Root().File("new.bin");
  MakeModule(module, library, R"({"name": "libOld.so"})");
  bool failed = false;
  // The add fails because libOld.so exists and no deletion of it is staged. The log has this one
  // line, so the script stopped there and the commit did not run.
  EXPECT_EQ(Run("module add " + module + "\nmodule commit", &failed),
            (Log{"Command failed (Stage file should already exist) module add " + module + kEnd}));
  EXPECT_TRUE(failed);
  EXPECT_EQ(testsupport::ReadFile(inspectors + "/libOld.so"), "old");

  // With the deletion staged first, the same add succeeds. The six lines are the two staged
  // commands, the start of the commit, the deleted and the added module, and the end of the
  // commit.
  const Log log = Run("module delete libOld.so\nmodule add " + module + "\nmodule commit", &failed);
  EXPECT_FALSE(failed);
  EXPECT_TRUE(SameBytes(inspectors + "/libOld.so", library));
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log[3], "  deleted module libOld.so");
  EXPECT_EQ(log[4], "  added module libOld.so");
}

TEST_F(ModuleFileTest, LibraryNamesOfTheCommandsAreOnePlainName) {
  const std::string module = storage.Root().File("module.bin");
  MakeModule(module, library, R"({"name": "libA.so"})");
  testsupport::RunCommand("mkdir -p " + Quote(storage.Root().File("dots")));
  // The folder exists, so this path resolves to the storage root and is not missing; its last part
  // is "..", which is no library name.
  const std::string dots = storage.Root().File("dots") + "/..";
  struct Case {
    std::string line, note;
  };
  const Case cases[] = {
      {"module delete ..", "Failed writing to stage file"},
      {"module delete ../x", "Failed writing to stage file"},
      {"module delete .", "Failed writing to stage file"},
      {"module add " + dots, "Failed creating stage file"},
  };
  // One marker serves all the cases: a file written by any of them outside the stage folder shows
  // up in the check after the loop.
  const std::string marker = Marker();
  for (const Case& c : cases) {
    bool failed = false;
    EXPECT_EQ(Run(c.line, &failed), (Log{"Command failed (" + c.note + ") " + c.line + kEnd})) << c.line;
    EXPECT_TRUE(failed) << c.line;
  }
  EXPECT_EQ(ChangedOutsideStage(marker), "");
}

// A process that maps the old library reads it whole after the commit: the
// library is replaced by a rename, never written in place.
TEST_F(ModuleFileTest, AProcessMappingTheOldLibrarySurvivesTheCommit) {
  const std::string old = inspectors + "/libOld.so";
  testsupport::RunCommand("head -c 1048576 /dev/urandom > " + Quote(old));
  // Keeps the old bytes for the digest at the end, since the commit replaces the library at its
  // own path.
  const std::string copy = storage.Root().File("old.copy");
  testsupport::RunCommand("cp " + Quote(old) + " " + Quote(copy));
  const std::string go = storage.Root().File("go"), done = storage.Root().File("done");
  const std::string helper = storage.Root().File("helper.py");
  // The helper maps the library, reports ready, and reads the mapped bytes only once the go file
  // exists. Its digest therefore covers what the mapping shows after the commit.
  testsupport::WriteFile(helper,
                         "import hashlib, mmap, os, sys, time\n"
                         "f = open(sys.argv[1], 'rb')\n"
                         "m = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)\n"
                         "open(sys.argv[2] + '.ready', 'w').close()\n"
                         "while not os.path.exists(sys.argv[2]): time.sleep(0.01)\n"
                         "digest = hashlib.sha1(m[:]).hexdigest()\n"
                         "open(sys.argv[3], 'w').write(digest)\n");
  // Runs in the background with its output sent away, so that starting it does not wait for it to
  // end.
  testsupport::RunCommand("python3 " + Quote(helper) + " " + Quote(old) + " " + Quote(go) + " " + Quote(done) +
                          " > /dev/null 2>&1 &");
  // Waits up to 6000 times 10 ms, one minute. Committing before the mapping exists would let the
  // helper open the new library.
  for (int i = 0; i < 6000 && !PathExists(go + ".ready"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(PathExists(go + ".ready"));

  const std::string module = storage.Root().File("module.bin");
  MakeModule(module, library, R"({"name": "libOld.so"})");
  bool failed = true;
  Run("module delete libOld.so\nmodule add " + module + "\nmodule commit", &failed);
  EXPECT_FALSE(failed);
  EXPECT_TRUE(SameBytes(old, library));
  // Written only after the commit is over; this is what lets the helper start reading.
  testsupport::WriteFile(go, "");
  // Waits for the 40 hex digits and not for the file, which exists empty for a moment before the
  // digest is written.
  for (int i = 0; i < 6000 && testsupport::ReadFile(done).size() < 40; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const std::string expected = testsupport::RunCommand("{ sha1sum " + Quote(copy) + " | cut -c1-40; }").out;
  // The shell's output ends in a line break, which the helper's file does not have.
  EXPECT_EQ(testsupport::ReadFile(done) + "\n", expected);
}

// kill -9 at any moment of a commit leaves the old library or the new one
// whole at the library's name.
TEST_F(ModuleFileTest, AKilledCommitLeavesTheOldOrTheNewLibraryWhole) {
  const std::string old = storage.Root().File("old.bin");
  const std::string fresh = storage.Root().File("new.bin");
  // Two random files of 4 MiB that differ, so a mixture of both, or a shortened one, matches
  // neither.
  testsupport::RunCommand("head -c 4194304 /dev/urandom > " + Quote(old));
  testsupport::RunCommand("head -c 4194304 /dev/urandom > " + Quote(fresh));
  const std::string module = storage.Root().File("module.bin");
  MakeModule(module, fresh, R"({"name": "libBig.so"})");
  const std::string target = inspectors + "/libBig.so";
  int sawOld = 0, sawNew = 0;
  constexpr int kRounds = 24;
  // Round 0 kills at once and each later one waits 4 ms longer, up to 88 ms in round 22; round 23
  // lets the child finish. The stage folder is not emptied in between, so a round may start on
  // what a killed one left there, and the last must still commit.
  for (int round = 0; round < kRounds; ++round) {
    // Puts the old library back, as an earlier round may have replaced it.
    testsupport::RunCommand("cp " + Quote(old) + " " + Quote(target));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ScriptRun run("module delete libBig.so\nmodule add " + module + "\nmodule commit");
      run.command.m_notationFolderPath = &notes;
      run.RunToEnd();
      // _exit skips the destructors and exit handlers of the copied test process, which would
      // otherwise clean up the storage folder the parent still uses.
      _exit(run.failed ? 1 : 0);
    }
    // The last round lets the commit finish.
    if (round + 1 < kRounds) {
      std::this_thread::sleep_for(std::chrono::milliseconds(round * 4));
      // The child may already have ended. It has not been waited for yet, so its process id cannot
      // have passed to another process.
      kill(child, SIGKILL);
    }
    int status = 0;
    // The comparison has to wait until the child is gone, or it could read the folder while the
    // commit is still at work.
    waitpid(child, &status, 0);
    const bool isOld = SameBytes(target, old), isNew = SameBytes(target, fresh);
    // A missing, shortened or mixed library matches neither file and fails here.
    EXPECT_TRUE(isOld || isNew) << "round " << round;
    sawOld += isOld;
    sawNew += isNew;
  }
  // The first rounds kill before anything is replaced, the last does not kill.
  EXPECT_GT(sawOld, 0);
  EXPECT_GT(sawNew, 0);
}

}  // namespace
