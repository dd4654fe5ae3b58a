// The clauses the constraint tests of a group action hand to the stand-in
// engine, read back from its test log byte for byte, and the code of the
// first test that fails when the engine's answers are canned.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ActionGroupHeaderSet.h"
#include "GroupConstraints.h"
#include "GuardReceiver.h"
#include "RawInspectorEvaluator.h"
#include "TestSupport.h"

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Plays the part of a message parser: each value is opened, received and closed in that order, and
// the final ReceiveEnd closes the whole set. The reset first lets a used header set be filled
// again.
void Fill(ActionGroupHeaderSet& headers, const Fields& fields) {
  ActionGroupHeaderSetMaker maker;
  maker(headers).Reset();
  for (const auto& field : fields) {
    DataReceiver& value = maker.StartField(0, ConstData(field.first.c_str()));
    value.Start();
    value.Receive(ConstData(field.second.data(), field.second.size()));
    value.ReceiveEnd();
  }
  maker.ReceiveEnd();
}

// The engine of this build with its test log and canned answers in a
// folder of the test's own.
class EngineSession {
public:
  // Each session points the environment at files in its own folder, so answers and log lines of
  // one session do not reach the next. The engine itself is loaded once per process, on the first
  // session; later ones change only the two variables.
  EngineSession() : m_log(m_dir.File("engine.log")), m_canned(m_dir.File("canned")) {
    testsupport::WriteFile(m_canned, "");
    setenv("KLD_ENGINE_TEST_LOG", m_log.c_str(), 1);
    setenv("KLD_ENGINE_CANNED_RESULTS", m_canned.c_str(), 1);
    // The function pointer is null until the engine has been loaded.
    if (!RawInspectorEvaluator::Create_New_Inspector_Expression)
      RawInspectorEvaluator::LoadEngine(FileLocation(KLD_ENGINE_FILE), Stringy("libEngine.so"));
  }
  ~EngineSession() {
    // Runs before m_dir is destroyed, so the variables never name files in a folder that is gone.
    unsetenv("KLD_ENGINE_TEST_LOG");
    unsetenv("KLD_ENGINE_CANNED_RESULTS");
  }
  // The guard puts each clause in parentheses.
  void Can(const std::string& answer, const std::string& clause) {
    // Appends, so several answers can be given one after another. Can("true", "exists current
    // user") writes the line: true (exists current user).
    std::ofstream(m_canned, std::ios::app) << answer << " (" << clause << ")\n";
  }
  void ClearLog() { testsupport::WriteFile(m_log, ""); }
  // The texts the engine ended since the last ClearLog.
  std::vector<std::string> Ended() const {
    // Keeps the lines that start with "ended " and drops those 6 characters. If the log does not
    // exist, the stream yields no line and the result is empty.
    std::vector<std::string> texts;
    std::ifstream in(m_log);
    for (std::string line; std::getline(in, line);)
      if (line.rfind("ended ", 0) == 0) texts.push_back(line.substr(6));
    return texts;
  }

private:
  // Must stay the first member: the two paths below are built from it, and members are initialised
  // in the order of declaration.
  testsupport::TempDir m_dir;
  std::string m_log;
  std::string m_canned;
};

// The time since a local midnight, modulo a day, is the time of day. One parenthesis is left open
// here on purpose; the comparison that follows in each row closes it.
const std::string kDay = "((now - local time \"1 jan 1970 00:00:00\") mod day ";

TEST(GroupConstraints, EachTestHandsTheEngineItsClause) {
  struct Row {
    const char* what;
    // The constraint tests share one signature, so a single loop can run them all.
    bool (*test)(GuardReceiverBase&, const ActionGroupHeaderSet&);
    Fields fields;
    std::string clause;  // empty: nothing reaches the engine
    bool holds;
  };
  // A range whose start is later than its end joins its halves with OR, since no time is both
  // after 22:00 and before 6:00; otherwise AND is used. A range from 00:00 to 23:59 asks nothing
  // about the hour, whatever its seconds. No clause does not mean a pass: "requireuser" in lower
  // case matches no known value and fails without asking the engine, while "None" and an absent
  // field hold.
  const std::vector<Row> rows = {
      {"working hours", TestTimeRangeConstraint, {{"action-time-range", "08:00:00-17:30:00"}},
       "( " + kDay + ">= (8 * hour + 0 * minute)) ) AND ( " + kDay + "<= (17 * hour + 30 * minute)) )", true},
      {"across midnight", TestTimeRangeConstraint, {{"action-time-range", "22:00:00-06:00:00"}},
       "( " + kDay + ">= (22 * hour + 0 * minute)) ) OR ( " + kDay + "<= (6 * hour + 0 * minute)) )", true},
      {"whole day", TestTimeRangeConstraint, {{"action-time-range", "00:00:00-23:59:59"}}, "", true},
      {"days alone", TestTimeRangeConstraint, {{"action-day-of-week-constraint", "Mon Wed"}},
       "( \"Mon Wed\" contains first 3 of (now as string) )", true},
      {"whole day and days", TestTimeRangeConstraint,
       {{"action-time-range", "00:00:00-23:59:00"}, {"action-day-of-week-constraint", "Sat"}},
       "( \"Sat\" contains first 3 of (now as string) )", true},
      {"hours and days", TestTimeRangeConstraint,
       {{"action-time-range", "8:00:00 - 9:00:00"}, {"action-day-of-week-constraint", "Fri"}},
       "( " + kDay + ">= (8 * hour + 0 * minute)) ) AND ( " + kDay +
           "<= (9 * hour + 0 * minute)) ) AND ( \"Fri\" contains first 3 of (now as string) )",
       true},
      {"short range", TestTimeRangeConstraint, {{"action-time-range", "8:00-17:30"}}, "", true},
      {"start time", TestStartTimeConstraint, {{"action-start-time", "Sun, 27 Dec 2026 10:00:00 +0000"}},
       "(apparent registration server time > local time \"Sun, 27 Dec 2026 10:00:00 +0000\")", true},
      {"user required", TestActiveUserConstraint, {{"action-active-user-requirement", "RequireUser"}},
       "exists current user", true},
      {"no user required", TestActiveUserConstraint, {{"action-active-user-requirement", "RequireNoUser"}},
       "not exists current user", true},
      {"lower case", TestActiveUserConstraint, {{"action-active-user-requirement", "requireuser"}}, "", false},
      {"none", TestActiveUserConstraint, {{"action-active-user-requirement", "None"}}, "", true},
      {"retry limit", TestRetryCountConstraint, {{"action-retry-limit", "2"}}, "active count of action <= 2", true},
      {"no retry limit", TestRetryCountConstraint, {}, "", true},
      {"retry delay", TestRetryDelayConstraint, {{"action-retry-delay", "15 minutes"}},
       "(active count of action = 0) OR (not exists active start time of action) OR "
       "((now - active start time of action) > (15 * minute))",
       true},
      {"after reboot", TestRetryDelayConstraint, {{"action-retry-delay", "after reboot"}},
       "(active count of action = 0) OR (not exists active start time of action) OR "
       "(boot time of operating system > active start time of action)",
       true},
      {"try limit 0", TestTryCountConstraint, {{"action-try-limit", "0"}},
       "(active count of action > 0) OR (true)", true},
      {"try limit 3", TestTryCountConstraint, {{"action-try-limit", "3"}},
       "(active count of action > 0) OR (first active count of action < 3)", true},
      {"dependency", TestActionDependencyConstraint, {{"action-activation-constraint", "false"}}, "", true},
      {"lock", TestLockedConstraint, {}, "(not locked of action lock state)", true},
      {"minimum version", TestMinimumRequiredVersionConstraint,
       {{"x-klonda-minimum-required-client-version", "9.1.2"}}, "(version of client >= \"9.1.2\")", true},
      {"no minimum version", TestMinimumRequiredVersionConstraint, {}, "", true},
      {"activation", TestActivationConstraint, {{"action-activation-constraint", "exists file \"/x\""}},
       "exists file \"/x\"", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // A new session per row gives an empty log, so the count below belongs to this row alone.
    EngineSession engine;
    // The canned text must equal the expected clause exactly, parentheses and blanks included.
    if (!row.clause.empty()) engine.Can("true", row.clause);
    ActionGroupHeaderSet headers;
    Fill(headers, row.fields);
    GuardReceiver guard(nullptr);
    EXPECT_EQ(row.test(guard, headers), row.holds);
    const std::vector<std::string> ended = engine.Ended();
    if (row.clause.empty()) {
      // The streamed part is evaluated only when the check fails, and then the vector has a first
      // element.
      EXPECT_TRUE(ended.empty()) << ended.front();
    } else {
      // An ASSERT, because the next line reads element 0.
      ASSERT_EQ(ended.size(), 1u);
      EXPECT_EQ(ended[0], "(" + row.clause + ")");
    }
  }
}

// Every constraint present; the engine holds each clause except the one
// made false (or failing), whose test's code comes back.
TEST(GroupConstraints, TheFirstFalseTestGivesItsCode) {
  // Eight fields give nine clauses: the lock test needs no field and is made for every group.
  const Fields fields = {{"action-activation-constraint", "activation"},
                         {"action-time-range", "08:00:00-17:30:00"},
                         {"action-start-time", "Sun, 27 Dec 2026"},
                         {"action-active-user-requirement", "RequireUser"},
                         {"action-retry-limit", "2"},
                         {"action-retry-delay", "1 hour"},
                         {"action-try-limit", "3"},
                         {"x-klonda-minimum-required-client-version", "9.1"}};
  // In the order in which the tests are made, which the loop below relies on. "1 hour" reaches the
  // engine as 60 * minute.
  const std::vector<std::string> clauses = {
      "activation",
      "( " + kDay + ">= (8 * hour + 0 * minute)) ) AND ( " + kDay + "<= (17 * hour + 30 * minute)) )",
      "(apparent registration server time > local time \"Sun, 27 Dec 2026\")",
      "exists current user",
      "active count of action <= 2",
      "(active count of action = 0) OR (not exists active start time of action) OR "
      "((now - active start time of action) > (60 * minute))",
      "(active count of action > 0) OR (first active count of action < 3)",
      "(not locked of action lock state)",
      "(version of client >= \"9.1\")"};
  // Parallel to the clauses: codes[k] is what comes back when clauses[k] fails. The numbers are
  // not consecutive, 8 and 10 being absent, so a code cannot be worked out from the position.
  const unsigned char codes[] = {1, 2, 3, 4, 5, 6, 7, 9, 11};
  // Filled once and used by every session below; the constraint tests take it as const.
  ActionGroupHeaderSet headers;
  Fill(headers, fields);
  {
    EngineSession engine;
    for (const std::string& clause : clauses) engine.Can("true", clause);
    GuardReceiver guard(nullptr);
    // 0 means that no constraint failed, and in that case all nine clauses reach the engine.
    EXPECT_EQ(FirstFailedGroupConstraint(guard, headers), 0);
    EXPECT_EQ(engine.Ended().size(), clauses.size());
  }
  // A clause that ends in an error must count as not met, with the same code as a false one.
  for (const char* answer : {"false", "error"}) {
    for (std::size_t k = 0; k < clauses.size(); ++k) {
      SCOPED_TRACE(std::string(answer) + " " + clauses[k]);
      EngineSession engine;
      // With k = 2 the start time clause is the bad one: the first two hold, code 3 comes back and
      // three clauses have been ended. The later ones are canned as true, so a test that wrongly
      // ran on would show in the count.
      for (std::size_t i = 0; i < clauses.size(); ++i) engine.Can(i == k ? answer : "true", clauses[i]);
      GuardReceiver guard(nullptr);
      EXPECT_EQ(FirstFailedGroupConstraint(guard, headers), codes[k]);
      // Nothing after the failed test is evaluated.
      EXPECT_EQ(engine.Ended().size(), k + 1);
    }
  }
}

}  // namespace
