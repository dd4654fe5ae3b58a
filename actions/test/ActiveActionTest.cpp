// The active action on its own, over real message locations whose
// notations python3's struct module reads back: the restart type a script
// line sets, a stop request between lines, inline scripts with lone CR line
// ends, the end of a run in the notation, the message index when entries
// before it go, a wait whose clean-up fails, and the run count over two runs.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ActionFixture.h"
#include "ActionStateBlock.h"
#include "ActionTestSupport.h"
#include "ActiveAction.h"
#include "ContentFileFixture.h"
#include "NotationFile.h"
#include "SiteDataFixture.h"
#include "Instant.h"

namespace {

// The executor's services, with the stop request and the notation index
// that "action requires restart" marks.
class Services : public actiontest::RecordingServices {
public:
  bool GetStopRequest() override { return stop; }
  void MarkWaitingForRestart(unsigned long index) override { markedIndices.push_back(index); }
  bool stop = false;
  std::vector<unsigned long> markedIndices;
};

class ActiveActionTest : public ::testing::Test {
protected:
  // Six messages, ids 100 to 105, leaves of the advice list.
  ActiveActionTest()
      : m_file(m_site.Get(), std::vector<std::string>(6, "subject: a\r\n\r\nbody\r\n"),
               {100, 101, 102, 103, 104, 105}, messageflags::kLeaf) {}
  ~ActiveActionTest() override { AdviceList::ReleaseAll(); }

  std::unique_ptr<ActiveAction> Make(const std::string& body, MIMEType::Type type, unsigned long i = 0) {
    return std::make_unique<ActiveAction>(100 + i, m_file.First() + i, ConstData(body.data(), body.size()), type,
                                          &m_site.Get(), 77, nullptr, DownloadConfiguration(), 0, false, 0,
                                          DownloadList());
  }
  static std::unique_ptr<ActiveAction> Script(ActiveActionTest& test, const std::string& body) {
    return test.Make(body, MIMEType::cApplicationXRemedonWindowsShell);
  }
  // DoWork until the action has completed, a few seconds at most.
  static bool RunToCompletion(ActiveAction& action) {
    for (int i = 0; i < 2000 && !action.Completed(); ++i) {
      TimeInterval budget(1000000);
      action.DoWork(budget);
      if (!action.Completed()) ::usleep(2000);
    }
    return action.Completed();
  }
  actiontest::StoredState Stored(unsigned long i) {
    NotationCache::TheNotationCache().ReleaseAll(m_file.File());
    return actiontest::ReadStoredState(m_file.File().GetNotationFileLocation().FullPathName(), i);
  }
  std::string SiteFile(const std::string& name) { return m_site.Folder().File(name); }

  sitetest::Storage m_storage;
  Services m_services;
  actiontest::ScriptedEvaluator m_evaluator;
  actiontest::TestPorts m_ports;
  sitestest::TestSite m_site{"content", "http://relay.example/content"};
  actiontest::ActionContentFile m_file;
};

TEST_F(ActiveActionTest, ARestartOrShutdownLineSetsTheRestartType) {
  struct Row {
    const char* script;
    ActionShellParser::CommandType type;
  } rows[] = {
      {"// one\r\n", 0},
      {"restart\r\n// two\r\n", ActionShellParser::cRestart},
      {"shutdown 30\r\n", ActionShellParser::cShutdown},
      {"shutdown\r\nrestart\r\n", ActionShellParser::cRestart},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.script);
    std::unique_ptr<ActiveAction> action = Script(*this, row.script);
    ASSERT_TRUE(RunToCompletion(*action));
    EXPECT_FALSE(action->Failed());
    EXPECT_EQ(action->RestartType(), row.type);
  }
}

// Several lines run in one call until a stop is asked; the next call goes
// on from the line after.
TEST_F(ActiveActionTest, AStopRequestEndsTheCallBetweenLines) {
  std::unique_ptr<ActiveAction> action = Script(*this, "// one\r\n// two\r\n// three\r\n");
  m_services.stop = true;
  TimeInterval budget(1000000);
  action->DoWork(budget);
  EXPECT_FALSE(action->Completed());
  EXPECT_EQ(action->CurrentLine(), 1);
  EXPECT_EQ(Stored(0).line, 1);
  action->DoWork(budget);
  EXPECT_EQ(action->CurrentLine(), 2);
  m_services.stop = false;
  action->DoWork(budget);
  EXPECT_TRUE(action->Completed());
  EXPECT_EQ(action->CurrentLine(), 4);
}

// An inline script whose lines end in a lone CR runs line by line: the
// file holds LF line ends and the count is that of the lines.
TEST_F(ActiveActionTest, AnInlineScriptWithLoneCRLineEndsRunsLineByLine) {
  std::unique_ptr<ActiveAction> action =
      Make("#!/bin/sh\recho one > lines\recho two >> lines\r", MIMEType::cApplicationXSh);
  ASSERT_TRUE(RunToCompletion(*action));
  EXPECT_EQ(testsupport::ReadFile(SiteFile("lines")), "one\ntwo\n");
  EXPECT_EQ(action->CurrentLine(), 5);  // four lines (the last break ends an empty one) + 1
}

// The end of the run: the end line is the current line, the end time now,
// and the distribution instant is cleared.
TEST_F(ActiveActionTest, TheEndOfTheRunClearsTheDistributionInstant) {
  {
    NotationReference notation(AdviceList::TheAdviceList()[m_file.First()]);
    ActionStateBlock(notation.Set().StateBlock()).SetDistribution(1700000000LL * 1000000);
  }
  std::unique_ptr<ActiveAction> action = Script(*this, "// one\r\n// two\r\n");
  ASSERT_TRUE(RunToCompletion(*action));
  m_ports.now += TimeInterval(5LL * 1000000);
  action.reset();
  const actiontest::StoredState state = Stored(0);
  EXPECT_EQ(state.distribution, 0);
  EXPECT_EQ(state.endLine, 3);
  EXPECT_EQ(state.end, m_ports.now.Microseconds());
  EXPECT_EQ(state.flags & 1, 0);
}

// Entries removed before the action's message lower its index by their
// number, the executor's too; a range ending at its index is before it; a
// range holding it is its own message going away.
TEST_F(ActiveActionTest, TheMessageIndexFollowsTheRemovalOfEntriesBeforeIt) {
  struct Row {
    unsigned long first, end;
    bool own;
    unsigned long index;  // relative to the action's index of 3
  } rows[] = {
      {4, 6, false, 3}, {3, 4, true, 3}, {1, 4, true, 3}, {1, 3, false, 1}, {0, 2, false, 1}, {2, 3, false, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.first) + ".." + std::to_string(row.end));
    std::unique_ptr<ActiveAction> action = Make("action requires restart\r\n", MIMEType::cApplicationXRemedonWindowsShell, 3);
    const unsigned long base = m_file.First();
    EXPECT_EQ(action->RemoveAdviceIndices(base + row.first, base + row.end), row.own);
    EXPECT_EQ(action->MessageIndex(), base + row.index);
    m_services.markedIndices.clear();
    ASSERT_TRUE(RunToCompletion(*action));
    EXPECT_EQ(m_services.markedIndices, std::vector<unsigned long>{base + row.index});
  }
}

// A "wait" whose command line cannot be split: its clean-up fails, and the
// action ends there, the lines after it not run.
TEST_F(ActiveActionTest, AFailedCleanUpEndsTheAction) {
  std::unique_ptr<ActiveAction> action = Script(*this, "wait \"open\r\n// two\r\n// three\r\n");
  ASSERT_TRUE(RunToCompletion(*action));
  EXPECT_EQ(action->GetState(), ActiveAction::kEnded);
  EXPECT_EQ(action->CurrentLine(), 1);
  EXPECT_EQ(m_services.log, std::vector<std::string>{"Command failed (ConvertToArgv failed) wait \"open (remedon 1234)"});
  action.reset();
  const actiontest::StoredState state = Stored(0);
  EXPECT_EQ(state.endLine, 1);
  EXPECT_EQ(state.flags & 1, 0);
}

// A run counts once per series of attempts: the second run of the action
// is its second attempt, not a second run.
TEST_F(ActiveActionTest, TwoRunsOfOneActionAreOneRunOfTwoAttempts) {
  for (int run = 1; run <= 2; ++run) {
    std::unique_ptr<ActiveAction> action = Script(*this, "// one\r\n");
    ASSERT_TRUE(RunToCompletion(*action));
  }
  const actiontest::StoredState state = Stored(0);
  EXPECT_EQ(state.runs, 1);
  EXPECT_EQ(state.attempts, 2);
  {
    NotationReference notation(AdviceList::TheAdviceList()[m_file.First()]);
    ActionStateBlock(notation.Set().StateBlock()).SetAttemptCount(0);
  }
  Script(*this, "// one\r\n");
  EXPECT_EQ(Stored(0).runs, 2);
  EXPECT_EQ(Stored(0).attempts, 1);
}

}  // namespace
