/*
 * Runs short action scripts through the command executor and checks what it reports: the failed
 * flag, the current line, the parameters and the log. Most tests first set up RecordingServices,
 * which collects the effects, and ScriptedEvaluator, which answers the relevance between braces
 * from a table. A ScriptRun then carries the script out with RunToEnd, or one Step at a time where
 * a pause has to be observed. Several runs in one test share the same services, so marks and log
 * entries add up until the test clears them.
 */
#include "ActionShellCommand.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "ActionSyntaxError.h"
#include "ActionTestSupport.h"
#include "OriginRemedonID.h"
#include "StoragePath.h"
#include "TestSupport.h"

namespace {

using actiontest::RecordingServices;
using actiontest::ScriptedEvaluator;
using actiontest::ScriptRun;
using Log = std::vector<std::string>;

struct LineCase {
  const char* script;
  bool failed;
  // The whole expected log in order; an empty list means that nothing may be logged, even where
  // the line fails.
  Log log;
};

TEST(ActionShellCommandTest, OneLineScriptsAndTheirLogEntries) {
  // Failing and logging are separate: regset x fails without an entry, while a false "continue if"
  // fails and logs its evaluation. A "continue if" entry quotes the line with its braces, but a
  // parameter entry holds the substituted text, so {v} appears as 1. In the last row {e} is empty
  // and therefore false, so regset x, which would fail, is skipped and the else branch runs.
  const LineCase cases[] = {
      {"regset x", true, {}},
      {"regset64 x", true, {}},
      {"dos x", true, {}},
      {"regdelete x", true, {}},
      {"// anything {bad", false, {}},
      {"set clock", false, {}},
      {"continue if { t }", false, {"Command succeeded (evaluated true) continue if { t } (remedon 1234)"}},
      {"continue if {e}", true, {"Command succeeded (evaluated false) continue if {e} (remedon 1234)"}},
      {"continue if {bad", true,
       {"Command failed (Relevance substitution failed) continue if {bad (remedon 1234)"}},
      {"continue if {nope}", true,
       {"Command failed (Relevance substitution failed) continue if {nope} (remedon 1234)"}},
      {"pause while {n}", true, {}},
      {"action requires login", false, {"Command succeeded action requires login  (remedon 1234)"}},
      {"action parameter query {q}", false, {"Command succeeded action parameter query {q} (remedon 1234)"}},
      {"parameter \"a\" = \"{v}\"\nparameter \"a\"=\"2\"", true,
       {"Command succeeded parameter \"a\" = \"1\" (remedon 1234)",
        "Command failed (parameter add failed) parameter \"a\"=\"2\" (remedon 1234)"}},
      {"if {e}\nregset x\nelse\ncontinue if { t }\nendif", false,
       {"Command succeeded (evaluated true) continue if { t } (remedon 1234)"}},
  };
  for (const LineCase& c : cases) {
    RecordingServices services;
    ScriptedEvaluator evaluator;
    // The key " t " keeps the blanks that stand inside the braces, while the answer " True " still
    // holds despite its blanks and capital. "nope" has no answer, which makes its substitution
    // fail.
    evaluator.answers = {{" t ", " True "}, {"e", ""}, {"n", "3"}, {"v", "1"}};
    ScriptRun run(c.script);
    run.RunToEnd();
    EXPECT_EQ(run.failed, c.failed) << c.script;
    EXPECT_EQ(services.log, c.log) << c.script;
    EXPECT_EQ(services.contexts, 0) << c.script;
  }
}

// The value keeps its %20 as written, and the parameter is found under its name without the
// quotes.
TEST(ActionShellCommandTest, ParameterLineAddsUndecoded) {
  RecordingServices services;
  ScriptedEvaluator evaluator;
  ScriptRun run("parameter \"p\"=\"a%20b\"");
  run.RunToEnd();
  ConstData value;
  ASSERT_TRUE(run.parameters.Find(ConstData("p"), value));
  EXPECT_EQ(std::string(value.Chars(), value.Length()), "a%20b");
}

TEST(ActionShellCommandTest, ConditionsHoldOnlyForTrue) {
  RecordingServices services;
  ScriptedEvaluator evaluator;
  evaluator.answers = {{"up", " TRUE\t"}, {"yes", "yes"}};
  // The empty script only supplies an executor, so that EvaluateCondition can be called directly.
  // An answer such as "yes" is plainly false, text without braces is judged as it stands, and
  // relevance without an answer throws instead of counting as false.
  ScriptRun run("");
  EXPECT_TRUE(run.command.EvaluateCondition(Stringy("{up}")));
  EXPECT_FALSE(run.command.EvaluateCondition(Stringy("{yes}")));
  EXPECT_TRUE(run.command.EvaluateCondition(Stringy("true")));
  EXPECT_THROW(run.command.EvaluateCondition(Stringy("{unknown}")), SubstitutionError);
  EXPECT_EQ(services.contexts, 0);
}

// The origin id is the executor's while its relevance is evaluated, and the
// earlier one afterwards.
TEST(ActionShellCommandTest, OriginIdIsSetForTheSubstitutionOnly) {
  RecordingServices services;
  // Static, so that the lambda can write it without a capture.
  static std::uint32_t seen = 0;
  RelevanceSubstitution::SetEvaluator([](const char*, unsigned long, Stringy& out) {
    seen = OriginRemedonID::m_originRemedonID;
    out += "true";
    return true;
  });
  // 99 plays the earlier id. It differs from the executor's 7, so the checks notice both an id
  // that was not set for the evaluation and one that was not put back.
  OriginRemedonID::m_originRemedonID = 99;
  ScriptRun run("continue if {x}");
  run.RunToEnd();
  // The evaluator is shared by the whole process; without this, later code would still reach the
  // lambda.
  RelevanceSubstitution::SetEvaluator(nullptr);
  EXPECT_EQ(seen, 7u);
  EXPECT_EQ(OriginRemedonID::m_originRemedonID, 99u);
}

TEST(ActionShellCommandTest, PauseLogsOncePerPauseAndHoldsTheLine) {
  RecordingServices services;
  ScriptedEvaluator evaluator;
  // One answer is used per evaluation. The first Step passes the comment line and pauses on
  // "true", the next two find it still true and add no entry, and the fourth gets "false", leaves
  // the pause and runs on to the end.
  evaluator.sequences["p"] = {"true", " true ", "TRUE", "false"};
  ScriptRun run("// first\npause while {p}\n// last");
  run.Step();
  ASSERT_TRUE(run.pending);
  unsigned short paused = run.currentLine;
  EXPECT_EQ(paused, 2);
  run.Step();
  run.Step();
  EXPECT_TRUE(run.pending);
  EXPECT_EQ(run.currentLine, paused);
  run.Step();
  EXPECT_FALSE(run.pending);
  EXPECT_TRUE(run.completed);
  EXPECT_FALSE(run.failed);
  EXPECT_EQ(services.log, (Log{"Paused pause while true (remedon 1234)",
                               "Not paused pause while false (remedon 1234)"}));
}

TEST(ActionShellCommandTest, RequiresRestartMarksTheNotationAndTheBootTime) {
  RecordingServices services;
  ScriptedEvaluator evaluator;
  evaluator.answers = {{"n", "patch1 more"}};
  services.bootSeconds = 1767225600;
  ScriptRun run("action requires restart {n}");
  run.RunToEnd();
  EXPECT_FALSE(run.failed);
  EXPECT_EQ(services.marks, 1);
  // Python formats the same second in the machine's local time zone, so the expected text needs no
  // fixed zone. It has no line end, and the stored text must have none either.
  std::string ctime = testsupport::RunPython("import time\nprint(time.ctime(1767225600), end='')\n");
  EXPECT_EQ(services.bootTimeText, ctime);
  EXPECT_EQ(services.log, (Log{"Command succeeded action requires restart {n} (remedon 1234)"}));

  // Same boot: the restart is still pending, so "may require" marks as well.
  ScriptRun again("action may require restart");
  // The services are shared with the first run, so its mark is still counted and this one makes
  // two.
  again.RunToEnd();
  EXPECT_EQ(services.marks, 2);

  // After another boot nothing is pending.
  services.bootSeconds = 1767229200;
  // The boot time is now 3600 seconds later than the one stored with the mark. Clearing the log
  // leaves only the next run's entry to compare.
  services.log.clear();
  ScriptRun later("action may require restart x");
  later.RunToEnd();
  EXPECT_FALSE(later.failed);
  EXPECT_EQ(services.marks, 2);
  EXPECT_EQ(services.log, (Log{"Command succeeded (No pending restart) action may require restart x (remedon 1234)"}));

  // An unknown boot time stores none.
  services.bootSeconds = 0;
  ScriptRun unknown("action requires restart");
  unknown.RunToEnd();
  EXPECT_EQ(services.bootTimeText, "");

  // When the notation cannot be read, the command fails and the log gives the reason. The two
  // blanks before the bracket surround the empty arguments.
  services.notationFails = true;
  services.log.clear();
  ScriptRun broken("action requires restart");
  broken.RunToEnd();
  EXPECT_TRUE(broken.failed);
  EXPECT_EQ(services.log, (Log{"Command failed (Error reading notation.) action requires restart  (remedon 1234)"}));
}

TEST(ActionShellCommandTest, RestartSecondsAndDelay) {
  // Without an argument the wait is 5 seconds and no delay is used. Any argument turns the delay
  // on: a number beyond 2147483647 is cut to that value, and a word that is no number gives 0
  // without failing.
  const struct {
    const char* script;
    unsigned long seconds;
    bool delay;
  } cases[] = {
      {"restart", 5, false},
      {"restart 600", 600, true},
      {"shutdown 99999999999", 2147483647, true},
      {"restart soon", 0, true},
  };
  for (const auto& c : cases) {
    RecordingServices services;
    ScriptedEvaluator evaluator;
    ScriptRun run(c.script);
    // Starts from the opposite value, so the check below passes only if the command itself wrote
    // the flag.
    run.useDelay = !c.delay;
    run.RunToEnd();
    EXPECT_FALSE(run.failed) << c.script;
    EXPECT_EQ(run.autoRunSeconds, c.seconds) << c.script;
    EXPECT_EQ(run.useDelay, c.delay) << c.script;
    EXPECT_EQ(services.saves, 1) << c.script;
    EXPECT_TRUE(services.log.empty()) << c.script;
  }
}

TEST(ActionShellCommandTest, LockTest) {
  // One line that is not allowed is enough to refuse the whole script, as "run /bin/true" after a
  // comment shows, and an unknown word refuses it too. Text of blanks and line ends alone is
  // allowed.
  const struct {
    const char* script;
    bool allowed;
  } cases[] = {
      {"// x\nsetting \"a\"=\"b\"\r\naction unlock", true},
      {"// x\nrun /bin/true", false},
      {"// x\nbogus", false},
      {"\r\n\r\n  \t", true},
      {"", true},
      {"createfile until E\n// x\nE", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ActionShellCommand::ShellCommandsAllowedWhileLocked(c.script, std::strlen(c.script)), c.allowed)
        << c.script;
}

// The stand-in engine's log shows which conditions were evaluated: none
// under a branch that does not run.
TEST(ActionShellCommandEngineTest, NoConditionIsEvaluatedUnderABranchThatDoesNotRun) {
  // There is no ScriptedEvaluator here, so the conditions reach the engine and its log can be read
  // afterwards.
  actiontest::EngineLog engine;
  ASSERT_TRUE(engine.Loaded());
  RecordingServices services;
  ScriptRun run(
      "if {1 = 2}\nif {2 = 2}\ncontinue if {6 = 6}\nelseif {7 = 7}\nendif\nelseif {3 = 3}\n"
      "continue if {4 = 4}\nelseif {8 = 8}\nelse\ncontinue if {5 = 5}\nendif");
  run.RunToEnd();
  EXPECT_FALSE(run.failed);
  EXPECT_EQ(services.log, (Log{"Command succeeded (evaluated true) continue if {4 = 4} (remedon 1234)"}));
  const std::string text = engine.Text();
  // 1 = 2 is false, so the inner block with 2, 6 and 7 is passed over unasked. 3 = 3 then takes
  // its branch and 4 = 4 runs inside it, after which neither 8 = 8 nor the else branch is looked
  // at.
  for (const char* asked : {"1 = 2", "3 = 3", "4 = 4"})
    EXPECT_NE(text.find(std::string("ended (") + asked + ")\n"), std::string::npos) << asked << "\n" << text;
  for (const char* skipped : {"2 = 2", "5 = 5", "6 = 6", "7 = 7", "8 = 8"})
    EXPECT_EQ(text.find(skipped), std::string::npos) << skipped << "\n" << text;
}

TEST(ActionShellCommandTest, EchoIsKeywordAndArguments) {
  ScriptRun run("");
  // Before any command is read there is nothing to echo. Afterwards the keyword comes back in
  // lower case and the arguments unchanged.
  EXPECT_STREQ(run.command.Echo().Text(), "");
  Stringy text("COPY a b");
  run.command.GetCommand(text);
  EXPECT_STREQ(run.command.Echo().Text(), "copy a b");
}

}  // namespace

namespace {

// A staged module change that no "module commit" took is dropped when the
// next executor starts, and again when it ends.
TEST(ActionShellCommandStageTest, ExecutorEmptiesTheModuleStage) {
  testsupport::TempDir root;
  // Must come before the stage location is asked for, so that the path lies inside the temporary
  // directory.
  StoragePath::SetStorageLocation(FileLocation(root.Path().c_str()));
  const std::string stage = StoragePath::GetModuleStageLocation().FullPathName();
  auto stageFile = [&stage] {
    mkdir(stage.c_str(), 0700);
    testsupport::WriteFile(stage + "/module", "staged");
  };
  stageFile();
  {
    // The inner scope ends the executor before the last check. The stage is filled again inside it
    // because the start has already removed the directory, not just its content.
    actiontest::ScriptRun run("");
    EXPECT_NE(access(stage.c_str(), F_OK), 0);
    stageFile();
  }
  EXPECT_NE(access(stage.c_str(), F_OK), 0);
}

}  // namespace
