// Evaluation timing: the top list, the report's form (checked with python's
// re), cycles, and a report that survives kills during its rewrite whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ContentEvaluationTimer.h"
#include "TestSupport.h"

namespace {

// Fake time in microseconds. The members are static because the timer's s_now hook is a plain
// function pointer and can carry no object, and time moves only when a test adds to now, so
// durations come out exact.
struct Clock {
  static std::int64_t now;
  static std::int64_t Now() { return now; }
};
std::int64_t Clock::now = 0;

// Global because the settings hook is a lambda without captures. It copies this object whenever it
// is called, so a test changes the settings by assigning here.
ContentTrackingSettings g_settings;

class TrackingTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The hooks are static and outlive the fixture, so the old ones are kept here and put back in
    // TearDown.
    m_savedNow = ContentEvaluationTimer::s_now;
    m_savedRead = ContentEvaluationTimer::s_readSettings;
    Clock::now = 1767000000LL * 1000000;
    ContentEvaluationTimer::s_now = Clock::Now;
    ContentEvaluationTimer::s_readSettings = [](ContentTrackingSettings& settings) {
      settings = g_settings;
      return true;
    };
    ContentEvaluationTimer::ResetForTest();
    g_settings = ContentTrackingSettings();
    g_settings.trackingFile = m_folder.File("tracking.txt");
  }
  void TearDown() override {
    ContentEvaluationTimer::ResetForTest();
    ContentEvaluationTimer::s_now = m_savedNow;
    ContentEvaluationTimer::s_readSettings = m_savedRead;
  }

  // One timed evaluation of this many microseconds.
  static void Evaluate(std::int64_t microseconds, const char* text = "client check") {
    // The timer covers its own lifetime: the clock advances while it exists, and its destruction
    // on return closes the measurement. Moving the addition out of this scope would time nothing.
    ContentEvaluationTimer timer("Compliance Designator", text);
    Clock::now += microseconds;
  }

  std::string Report(const std::string& name = "tracking.txt") const {
    std::ifstream in(m_folder.File(name));
    // A report that was never written reads as an empty string, which the tests use to assert that
    // no write took place.
    if (!in) return "";
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  testsupport::TempDir m_folder;

private:
  std::int64_t (*m_savedNow)();
  bool (*m_savedRead)(ContentTrackingSettings&);
};

// The entry lines of a report.
std::vector<std::string> Entries(const std::string& report) {
  std::vector<std::string> lines;
  std::istringstream in(report);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    if (++number > 6) lines.push_back(line);
  }
  return lines;
}

TEST_F(TrackingTest, TheTopListKeepsTheSlowestAndRewritesOnlyWhenItChanges) {
  g_settings.count = 3;
  Evaluate(5000);
  Evaluate(1000);
  EXPECT_EQ(Report(), "");  // the list is not full yet
  // The third sample fills the list of three, which brings the first report.
  Evaluate(3000);
  EXPECT_NE(Report().find("Samples:3\n"), std::string::npos);
  // 4000 pushes out 1000 and leaves 5000, 4000 and 3000. The rewrite records four samples, and
  // that count staying at 4 later shows that no further write happened.
  Evaluate(4000);
  Evaluate(2000);  // shorter than every listed one: no rewrite
  const std::string report = Report();
  EXPECT_NE(report.find("Samples:4\n"), std::string::npos) << report;
  EXPECT_EQ(Entries(report), std::vector<std::string>({"   1) 0.005: client check:Compliance Designator",
                                                        "   2) 0.004: client check:Compliance Designator",
                                                        "   3) 0.003: client check:Compliance Designator"}));
  Evaluate(3000, "equal");  // equal to the shortest: not added
  EXPECT_NE(Report().find("Samples:4\n"), std::string::npos);
  // The list becomes 5000, 4000 and the new 4000, and 3000 drops out. The tie takes third place,
  // so an equal time goes behind the one already listed.
  Evaluate(4000, "tie");  // after the listed entry of the same time
  EXPECT_EQ(Entries(Report())[2], "   3) 0.004: tie:Compliance Designator");
}

TEST_F(TrackingTest, TheReportsFormAsPythonReadsIt) {
  g_settings.count = 2;
  // 1234567 microseconds must print as 1.234: the milliseconds are cut off, not rounded up to
  // 1.235.
  Evaluate(1234567);
  Clock::now += 3723LL * 1000000;  // an hour, two minutes and three seconds
  Evaluate(2000);
  // The report goes to the script as its input. Elapsed time is 1.234567 + 3723 + 0.002 seconds,
  // shown as 01:02:04, while the evaluations alone make 1.236567 seconds, shown as 00:00:01.
  // Splitting at newlines leaves an empty last element, which is why the entries are lines[6:-1].
  const std::string checked = testsupport::RunPython(
      "import re, sys\n"
      "lines = sys.stdin.read().split('\\n')\n"
      "assert re.fullmatch(r'Start:\\S.*', lines[0]), lines[0]\n"
      "assert re.fullmatch(r'Elapsed Time:01:02:04', lines[1]), lines[1]\n"
      "assert lines[2] == 'Tracking: Top 2', lines[2]\n"
      "assert lines[3] == 'Samples:2', lines[3]\n"
      "assert re.fullmatch(r'Elapsed Evaluation Time:00:00:01', lines[4]), lines[4]\n"
      "assert lines[5] == ''\n"
      "for n, line in enumerate(lines[6:-1], 1):\n"
      "    m = re.fullmatch(r'( {3}\\d|\\d{4})\\) (\\d+)\\.(\\d{3}): (.*)', line)\n"
      "    assert m and int(m.group(1)) == n, line\n"
      "    print(m.group(2) + '.' + m.group(3))\n"
      "assert lines[-1] == ''\n",
      Report());
  EXPECT_EQ(checked, "1.234\n0.002\n");
}

TEST_F(TrackingTest, SettingsOutOfBoundsAndMissing) {
  struct Row {
    long count;
    const char* line;
  };
  // A count of 0 is raised to 1 and a count of 6000 is lowered to 5000; the heading shows the
  // limit in force, not the setting.
  for (const Row& row : {Row{0, "Tracking: Top 1\n"}, Row{6000, "Tracking: Top 5000\n"}}) {
    ContentEvaluationTimer::ResetForTest();
    g_settings.count = row.count;
    Evaluate(1000);
    if (row.count == 6000) {
      // Not full: written only when an entry goes before another.
      Evaluate(2000);
    }
    // The file of the first row is still there in the second, but its "Top 1" line cannot satisfy
    // the search for "Top 5000".
    EXPECT_NE(Report().find(row.line), std::string::npos) << Report();
  }
  // The old report has to go first, or Report() would return it and hide that nothing new was
  // written.
  std::remove(m_folder.File("tracking.txt").c_str());
  ContentEvaluationTimer::ResetForTest();
  g_settings.trackingFile.clear();
  // With room for one entry a single evaluation fills the list, so only the missing file name can
  // hold the report back.
  g_settings.count = 1;
  Evaluate(1000);
  EXPECT_EQ(Report(), "");
}

TEST_F(TrackingTest, ACycleEndsWithItsOwnReport) {
  g_settings.count = 1;
  g_settings.cycleSeconds = 60;
  Evaluate(7000);
  EXPECT_NE(Report("tracking.txt.0001.log").find("0.007"), std::string::npos);
  // Moves past the end of the 60 second cycle, so the next evaluation belongs to a new one with
  // its own numbered file.
  Clock::now += 60LL * 1000000;
  Evaluate(1000, "next cycle");
  // The finished cycle's report stays; the new one is written as the second.
  EXPECT_NE(Report("tracking.txt.0001.log").find("0.007"), std::string::npos);
  const std::string second = Report("tracking.txt.0002.log");
  // One sample, not two: the count starts again with each cycle.
  EXPECT_NE(second.find("Samples:1\n"), std::string::npos) << second;
  EXPECT_NE(second.find("0.001: next cycle"), std::string::npos);
}

TEST_F(TrackingTest, AKillDuringARewriteLeavesAWholeReport) {
  g_settings.count = 5000;
  const std::string path = m_folder.File("tracking.txt");
  // Numbers are padded to four places, with one alternative for each count of digits. The whole
  // line must match, so a line cut short fails.
  const std::regex entry(R"(( {3}\d| {2}\d{2}| \d{3}|\d{4})\) \d+\.\d{3}: client check:Compliance Designator)");
  int whole = 0;
  for (int round = 0; round < 200; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child inherits the parent's memory, so it starts from an empty list. Its clock and
      // samples are its own; it shares only the report's path with the parent.
      ContentEvaluationTimer::ResetForTest();
      // Shorter and shorter evaluations fill the list with one write; then
      // every evaluation is slower than the last, enters the list first and
      // rewrites the whole report.
      for (std::int64_t elapsed = 5000000; elapsed > 0; elapsed -= 1000) Evaluate(elapsed);
      // This loop has no end, so the child never returns into the test framework; only the kill
      // stops it.
      for (std::int64_t elapsed = 6000000;; elapsed += 1000) Evaluate(elapsed);
    }
    // Waits 20 to just under 40 milliseconds, a different time from round to round: round 54 gives
    // 20000 + 20142 % 20000 = 20142 microseconds. The kills thus land at different points of the
    // writing.
    usleep(static_cast<useconds_t>(20000 + (round * 373) % 20000));
    kill(child, SIGKILL);
    int status = 0;
    // The child must be gone before the report is read, or it could still be replacing the file.
    // The wait also reaps it.
    waitpid(child, &status, 0);
    const std::string report = Report();
    if (report.empty()) continue;  // killed before the first report
    std::istringstream in(report);
    std::string line;
    std::vector<std::string> lines;
    while (std::getline(in, line)) lines.push_back(line);
    ASSERT_GE(lines.size(), 6u) << report;
    ASSERT_EQ(report.back(), '\n');
    const int samples = std::stoi(lines[3].substr(std::string("Samples:").size()));
    // Samples go on counting after the list is full: 5003 samples must still come with exactly
    // 5000 entries.
    ASSERT_EQ(static_cast<int>(lines.size()) - 6, std::min(samples, 5000)) << "round " << round;
    for (std::size_t i = 6; i < lines.size(); ++i) ASSERT_TRUE(std::regex_match(lines[i], entry)) << lines[i];
    ++whole;
  }
  // Fails the test if every round was skipped, since then no report would have been checked.
  EXPECT_GT(whole, 0);
}

}  // namespace
