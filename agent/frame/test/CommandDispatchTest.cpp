// The service loop's command dispatch: each command's client-log lines and
// the last command it leaves, without and with an action site.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ActionManager.h"
#include "AgentProcess.h"
#include "ClientLogFixture.h"
#include "ClientMain.h"
#include "ContentFileFixture.h"
#include "EvaluationManager.h"
#include "RegistrationManager.h"
#include "ReportManager.h"

namespace {

constexpr const char kSiteURL[] = "http://relay.example/divadevovo";

// One dispatched command and what it must leave behind. version is sent as argument 1, and an
// empty lines list means that the command must write nothing.
struct DispatchCase {
  const char* name;
  std::uint32_t id;
  std::uint32_t version;
  bool matchingHash;  // argument 2 is the action site's URL checksum
  std::vector<std::string> lines;
  std::uint32_t lastAfter;  // the last command starts as 3 (Refresh: any id)
};

// The entries of the client log, without headings and indent.
std::vector<std::string> Entries(const std::vector<std::string>& lines) {
  std::vector<std::string> entries;
  for (const std::string& line : lines) {
    // rfind from position 0 can match only at the front, so this is a prefix test: three spaces
    // and "Refresh command received" are kept without the indent, and a line indented by less is
    // dropped as a heading.
    if (line.rfind("   ", 0) == 0) entries.push_back(line.substr(3));
  }
  return entries;
}

class CommandDispatchTest : public clientlog::ClientLogFixture {
protected:
  // Sends each row through DispatchCommand with a fresh ClientRun and an emptied log, so no row
  // sees the lines or the last command of the row before it.
  void Run(const std::vector<DispatchCase>& cases, std::uint32_t hash) {
    for (const DispatchCase& row : cases) {
      SCOPED_TRACE(row.name);
      LogTestAccess::Reset();
      testsupport::WriteFile(TodayLog(), "");
      ClientRun run;
      run.m_measureLogger = std::make_unique<ClientMeasureLogger>();
      run.m_lastCommand.m_id = CommandId::Refresh;
      ControlCommand command;
      command.m_id = static_cast<CommandId>(row.id);
      command.m_argument1 = row.version;
      // One above hash stands for a site that is not there; with hash 0, as in the first test,
      // these rows send 1.
      command.m_argument2 = row.matchingHash ? hash : hash + 1;
      DispatchCommand(command, run);
      // Closed before reading, so the text does not depend on what an open log may still hold.
      Log::Close();
      const std::string text = testsupport::ReadFile(TodayLog());
      EXPECT_EQ(Entries(text.empty() ? std::vector<std::string>() : clientlog::Lines(text)), row.lines);
      EXPECT_EQ(static_cast<std::uint32_t>(run.m_lastCommand.m_id), row.lastAfter);
    }
  }
};

// Without an action site, asking for version 7 still counts as up to date. The last column has
// three outcomes: 3 where the command leaves the last command alone, 0 where it clears it, and its
// own id where it records itself. ForceRefresh records 4 even though its gather is skipped, while
// a skipped GatherAction leaves 3.
TEST_F(CommandDispatchTest, EachCommandWritesItsLinesWithoutAnActionSite) {
  ::mkdir((m_root.Path() + "/__KLDData").c_str(), 0777);
  ::mkdir((m_root.Path() + "/__KLDData/__Global").c_str(), 0777);
  ::mkdir(LogFolder().c_str(), 0777);
  Run({
          {"none", 0, 0, false, {}, 3},
          {"Gather", 1, 0, false, {"Gather command received"}, 3},
          {"GatherAction", 2, 7, false,
           {"GatherAction command received", "GatherAction: Version up to date, gathering skipped"}, 3},
          {"Refresh", 3, 0, false, {"Refresh command received"}, 0},
          {"ForceRefresh", 4, 7, false, {"ForceRefresh command received", "ForceRefresh: Version up to date, gather skipped"},
           4},
          {"QuickForceRefresh", 5, 7, false,
           {"QuickForceRefresh command received", "QuickForceRefresh: Version up to date, skipping gather"}, 5},
          {"GatherNow", 6, 0, false, {"GatherNow command received"}, 6},
          {"Register", 7, 0, false, {"Register command received"}, 0},
          {"DownloadAvailable", 8, 12, false, {"DownloadPing command received"}, 3},
          {"GatherHash", 9, 7, false, {"GatherHash command received", "GatherHash: no matching site"}, 0},
          {"ForceRefreshHash", 10, 7, false,
           {"ForceRefreshHash command received", "ForceRefreshHash: No matching site found"}, 0},
          {"QuickForceRefreshHash", 11, 7, false, {"QuickForceRefreshHash command received"}, 0},
          {"ResendReport", 12, 0, false, {"ResendReport command received"}, 0},
          {"beyond the table", 13, 0, false, {}, 3},
      },
      0);
}

TEST_F(CommandDispatchTest, VersionsAndHashesDecideWithAnActionSite) {
  ::mkdir((m_root.Path() + "/__KLDData").c_str(), 0777);
  ::mkdir((m_root.Path() + "/__KLDData/__Global").c_str(), 0777);
  ::mkdir(LogFolder().c_str(), 0777);
  sitestest::TestSite site("actionsite", kSiteURL);
  // With the site at 5, version 7 finds it behind, 5 current and 3 ahead. The quick commands
  // report new data when the site has reached the version asked for: 5 against 3 or 5 does, 5
  // against 7 does not.
  site.Get().SetVersion(5);
  ActionManager::The().SetDivadeVovo(&site.Get());
  const std::uint32_t hash = agenttest::PythonCrc(kSiteURL);
  // The table rests on this: hash must find the site, and hash + 1, which Run sends for a
  // mismatch, must find none.
  EXPECT_TRUE(ExistsMatchingSite(hash));
  EXPECT_FALSE(ExistsMatchingSite(hash + 1));
  Run({
          {"GatherAction behind", 2, 7, false,
           {"GatherAction command received", "GatherAction: Version difference, gathering action site"}, 2},
          {"GatherAction current", 2, 5, false,
           {"GatherAction command received", "GatherAction: Version up to date, gathering skipped"}, 3},
          {"ForceRefresh behind", 4, 7, false,
           {"ForceRefresh command received", "ForceRefresh: Version difference, gathering action site"}, 4},
          // No gather happens here: the site stays at 5.
          {"QuickForceRefresh behind", 5, 7, false,
           {"QuickForceRefresh command received", "QuickForceRefresh: Version difference, gathering action site",
            "QuickForceRefresh: No new site data"},
           5},
          {"QuickForceRefresh ahead", 5, 3, false,
           {"QuickForceRefresh command received", "QuickForceRefresh: Version difference, gathering action site",
            "QuickForceRefresh: New site data"},
           5},
          {"GatherHash with that version", 9, 5, true,
           {"GatherHash command received", "GatherHash: already have this version of site"}, 0},
          {"GatherHash of another site", 9, 5, false, {"GatherHash command received", "GatherHash: no matching site"}, 0},
          {"ForceRefreshHash", 10, 7, true,
           {"ForceRefreshHash command received", "ForceRefreshHash: Matching site found, attempting gather"}, 10},
          {"QuickForceRefreshHash behind", 11, 7, true,
           {"QuickForceRefreshHash command received", "QuickForceRefreshHash: Matching site found, attempting gather",
            "QuickForceRefreshHash: No new site data"},
           11},
          {"QuickForceRefreshHash current", 11, 5, true,
           {"QuickForceRefreshHash command received", "QuickForceRefreshHash: Matching site found, attempting gather",
            "QuickForceRefreshHash: New site data"},
           11},
      },
      hash);
  // The manager holds a pointer to the local site, so it must let go before site is destroyed.
  ActionManager::The().SetDivadeVovo(nullptr);
}

class ReportByLastCommandTest : public clientlog::ClientLogFixture {};

// A report shows as one more slow restart in EvaluationManager. Last commands 0, 1, 4, 5, 10 and
// 11 ask for one and are then set to 0; 7, 8 and 12 ask for none and stay as they were.
TEST_F(ReportByLastCommandTest, TheLastCommandChoosesTheReportAndIsClearedAfterIt) {
  // Unregistered, so the reports asked for are refused before they read
  // any setting.
  RegistrationState::runUnregistered(false);
  struct Row {
    std::uint32_t last;
    bool reports;
  };
  for (const Row row : {Row{0, true}, Row{1, true}, Row{4, true}, Row{5, true}, Row{7, false}, Row{8, false},
                        Row{10, true}, Row{11, true}, Row{12, false}}) {
    SCOPED_TRACE(row.last);
    ClientRun run;
    run.m_measureLogger = std::make_unique<ClientMeasureLogger>();
    run.m_lastCommand.m_id = static_cast<CommandId>(row.last);
    run.m_lastCommand.m_argument1 = 9;
    // The counter belongs to a shared manager and carries over from row to row, so its growth is
    // compared and not its value.
    const std::uint32_t restarts = EvaluationManager::The().m_restartSlow;
    ReportByLastCommand(run);
    EXPECT_EQ(EvaluationManager::The().m_restartSlow - restarts, row.reports ? 1u : 0u);
    EXPECT_EQ(static_cast<std::uint32_t>(run.m_lastCommand.m_id), row.reports ? 0u : row.last);
  }
  // Undoes the unregistered state set at the top, which later tests in the process would otherwise
  // inherit.
  RegistrationState::registered();
}

}  // namespace
