// The rebuild of the property lists: what it reads when content changes
// and when it does not, overrides, saved report times across a restart,
// the readers' edge cases, and the purge of revised questions.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <utime.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "PropertyFixture.h"

namespace {

using namespace propertytest;

// Builds the text of an override file with a single part, addressed to analysis 10 of the action
// site. The fields are header lines of that part; they come without a final line end, since the
// blank line that closes the headers is added here.
std::string Override(unsigned long property, const std::string& fields) {
  return "Content-Type: multipart/digest; boundary=\"O\"\r\n\r\n"
         "--O\r\nContent-Type: application/x-klonda-tovicant-property-override\r\nRemedon-Context: 10\r\n"
         "Site-Context: " + std::string(kActionURL) + "\r\nX-Property-Id: " + std::to_string(property) + "\r\n" +
         fields + "\r\n\r\n--O--\r\n";
}

// Sets access and modification time alike, which makes a file look changed without touching its
// text. The assertion leaves only this helper, so a caller goes on after a failure.
void SetModified(const std::string& path, long seconds) {
  const struct utimbuf times = {seconds, seconds};
  ASSERT_EQ(::utime(path.c_str(), &times), 0);
}

// A line of the lists: global entries "aid:remedon/property", activated
// ones "remedon/property", each with "+" when matched against its
// analysis, "s" when statistical, and "~" with the interval in seconds.
std::string Summary() {
  // For the fixture's whole site the result is "500:10/3+~0 | 10/1+~3600 10/2+s~0 10/3+~0". Global
  // entries end with a blank and activated ones begin with one, so a list with global entries
  // alone keeps a trailing blank that expected strings must include.
  std::ostringstream out;
  PropertyManager& manager = PropertyManager::The();
  for (const AnalysisProperty& property : manager.GlobalList().properties) {
    out << property.aid << ":" << property.remedonID << "/" << property.propertyID << (property.current ? "+" : "")
        << (property.keepStatistics ? "s" : "") << "~" << property.EvaluationInterval().Microseconds() / 1000000 << " ";
  }
  for (const AnalysisTemplate& analysis : manager.ActivatedAnalyses()) {
    out << "|";
    for (const AnalysisProperty& property : analysis.list.properties) {
      out << " " << property.remedonID << "/" << property.propertyID << (property.current ? "+" : "")
          << (property.keepStatistics ? "s" : "") << "~" << property.EvaluationInterval().Microseconds() / 1000000;
    }
  }
  return out.str();
}

class PropertyRebuildTest : public PropertyFixture {
protected:
  std::string Folder() { return m_action.Get().GetFolder().FullPathName(); }
  // Runs one rebuild as if at the given hour and returns whether properties are due. The time is
  // passed directly, so the report clock set by At is not moved.
  bool Prepare(double hours, bool activations = true) {
    return PropertyManager::The().PrepareToEvaluateProperties(Instant(m_start + static_cast<std::int64_t>(hours * kHour)),
                                                            activations);
  }
};

// Run by the next test under strace: three rebuilds with a marker (a failed
// open of a named path) after each.
TEST_F(PropertyRebuildTest, DISABLED_RebuildsUnderTrace) {
  // The variable is set by the parent test; when disabled tests are run by hand without it, there
  // is nowhere to put the markers and the test is skipped.
  const char* markers = std::getenv("KLD_TRACE_MARKERS");
  if (!markers) GTEST_SKIP();
  const std::string a = Folder() + "/a.qor", b = Folder() + "/b.qor";
  testsupport::WriteFile(a, Override(1, "X-Relevance-Evaluation-Period: 03:00:00"));
  testsupport::WriteFile(b, Override(2, "X-Keep-Statistics: false"));
  // Tells the parent which path is the content file, since the child makes its own action site and
  // the parent cannot know its location.
  testsupport::WriteFile(std::string(markers) + "/paths", m_file->Location().FullPathName() + std::string("\n"));
  // The open is expected to fail, yet strace still records the path, and that is all a marker
  // needs. Closing the resulting -1 has no effect.
  auto mark = [&](const char* name) { ::close(::open((std::string(markers) + "/__mark_" + name).c_str(), O_RDONLY)); };
  Prepare(0);
  mark("one");
  Prepare(0.1);
  mark("two");
  // Only the modification time of a.qor changes here, not its text, so the third rebuild differs
  // from the second by nothing but this.
  SetModified(a, 1000000000);
  Prepare(0.2);
  mark("three");
  // Property 1 has its period of three hours, 10800 seconds, and property 2 has lost its "s"
  // through the second override.
  EXPECT_EQ(Summary(), "500:10/3+~0 | 10/1+~10800 10/2+~0 10/3+~0");
}

TEST_F(PropertyRebuildTest, ARebuildWithNothingChangedOpensNoContentFileAndATouchedOverrideOnlyOverrides) {
  // readlink writes no terminating zero. The buffer is zeroed and one byte is held back, so the
  // path ends properly even at full length.
  char self[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  const std::string trace = m_work.File("trace");
  // The leak checker cannot run under ptrace.
  const testsupport::CommandResult run = testsupport::RunCommand(
      "ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" KLD_TRACE_MARKERS='" + m_work.Path() +
      "' strace -f -e trace=openat -o '" + trace + "' '" + self +
      "' --gtest_also_run_disabled_tests --gtest_filter=PropertyRebuildTest.DISABLED_RebuildsUnderTrace 2>&1");
  // A failed expectation in the child also ends up here as a non-zero status, with its output in
  // the message.
  ASSERT_EQ(run.status, 0) << run.out;
  std::string content = testsupport::ReadFile(m_work.File("paths"));
  // Drops the line end that the child wrote after the path; with it the quoted path would match no
  // line of the trace.
  content.pop_back();
  // The opens of each step, between the markers.
  std::vector<std::string> steps(4);
  // Counts the markers seen so far and so names the step a line belongs to. The first slot also
  // holds the opens of program start and fixture setup, and the fourth takes what follows the last
  // marker.
  std::size_t step = 0;
  std::istringstream lines(testsupport::ReadFile(trace));
  for (std::string line; std::getline(lines, line);) {
    if (line.find("__mark_") != std::string::npos) {
      ++step;
      continue;
    }
    if (step < steps.size()) steps[step] += line + "\n";
  }
  // Fewer markers would mean that the steps are cut in the wrong places, and the checks that
  // something was not opened could then pass for no reason.
  ASSERT_EQ(step, 3u);
  // The quotes on both sides demand the whole path as strace prints it, so a longer path with the
  // same beginning does not count.
  auto opens = [](const std::string& text, const std::string& path) {
    return text.find("\"" + path + "\"") != std::string::npos;
  };
  // Only the closing quote is included, because the folder in front belongs to the child and is
  // not known here.
  const std::string a = "a.qor\"", b = "b.qor\"";
  EXPECT_TRUE(opens(steps[0], content)) << steps[0];
  EXPECT_NE(steps[0].find(a), std::string::npos);
  // With nothing changed neither the content file nor an override is opened.
  EXPECT_FALSE(opens(steps[1], content)) << steps[1];
  EXPECT_EQ(steps[1].find(".qor"), std::string::npos) << steps[1];
  // Touching a.qor leads to both overrides being read again, b.qor included, while the content
  // file stays closed.
  EXPECT_FALSE(opens(steps[2], content)) << steps[2];
  EXPECT_NE(steps[2].find(a), std::string::npos) << steps[2];
  EXPECT_NE(steps[2].find(b), std::string::npos) << steps[2];
}

TEST_F(PropertyRebuildTest, AnOverridePeriodDecidesWhenThePropertyIsDue) {
  const std::unique_ptr<testsupport::TestRelay> accepting = AcceptingRelay();
  ASSERT_TRUE(accepting->Ok());
  ReportManager& reports = ReportManager::The();
  // A report has to go out first, so that the properties have a report time from which their
  // periods run.
  reports.ForceReport();
  ASSERT_TRUE(reports.SendChanges(m_logger, m_authentication));
  // Hourly: due after an hour and a half.
  EXPECT_TRUE(Prepare(1.5));
  // An override of three hours, read at the next rebuild.
  testsupport::WriteFile(Folder() + "/period.qor", Override(1, "X-Relevance-Evaluation-Period: 03:00:00"));
  // The same moment that was due above no longer is, since one and a half hours lie within the new
  // period. Properties 2 and 3 have no period and do not make the call return true by themselves.
  // At exactly three hours the property is due, so the limit is inclusive.
  EXPECT_FALSE(Prepare(1.5));
  EXPECT_FALSE(Prepare(2.9));
  EXPECT_TRUE(Prepare(3));
  // Only the statistics flag: the property keeps the override interval it had.
  testsupport::WriteFile(Folder() + "/period.qor", Override(1, "X-Keep-Statistics: true"));
  // The file was just written under the same name, possibly within the same second; a clearly
  // different modification time makes sure that the change is noticed.
  SetModified(Folder() + "/period.qor", 1000000000);
  Prepare(1);
  // The second override names no period, so 10800 can only come from the earlier one. The "s" of
  // property 1 is from this override, that of property 2 from its template.
  EXPECT_EQ(Summary(), "500:10/3+~0 | 10/1+s~10800 10/2+s~0 10/3+~0");
}

TEST_F(PropertyRebuildTest, AfterARestartNothingIsReportedBeforeItsPeriod) {
  const std::unique_ptr<testsupport::TestRelay> accepting = AcceptingRelay();
  ASSERT_TRUE(accepting->Ok());
  ReportManager& reports = ReportManager::The();
  reports.ForceReport();
  ASSERT_TRUE(reports.SendChanges(m_logger, m_authentication));
  // A new process half an hour later: its own base until the saved lists
  // give theirs.
  PropertyManager::ResetForTests(Instant(m_start + kHour / 2));
  // The manager was reset with a base half an hour after the start. This call reads the saved
  // lists, and the base it ends with is the saved one.
  EXPECT_FALSE(Prepare(0.5));
  // Compared in whole seconds, the precision in which the tests read the saved lists.
  EXPECT_EQ(PropertyManager::The().Base().Microseconds() / 1000000, m_start / 1000000);
  // Due one hour after the saved base. Counted from the process's own base it would not be due
  // before one and a half hours.
  EXPECT_TRUE(Prepare(1));

  // A saved list with a wrong first record restores nothing: reported anew.
  const std::string saved = Local("__PropertyList_10");
  std::string bytes = testsupport::ReadFile(saved);
  // Damages one byte near the start of the activated analysis's list; the global list is a
  // separate file and stays as it was.
  bytes[6] = 'X';
  testsupport::WriteFile(saved, bytes);
  PropertyManager::ResetForTests(Instant(m_start + kHour / 2));
  // At half an hour nothing would be due with the saved times, so a true result shows that they
  // were not restored.
  EXPECT_TRUE(Prepare(0.5));
  for (const AnalysisProperty& property : PropertyManager::The().ActivatedAnalyses().front().list.properties) {
    EXPECT_TRUE(property.NeverReported());
  }
  // The global list was restored from its own file, so property 3 under answer id 500 still counts
  // as reported.
  EXPECT_FALSE(PropertyManager::The().GlobalList().properties.front().NeverReported());
}

TEST_F(PropertyRebuildTest, ReaderAndRebuildEdgeCases) {
  const std::string url = kActionURL;
  // One part of a digest that refers to a property of analysis 10 under the answer id aid. The
  // extra text goes among the headers of the part.
  auto reference = [&](unsigned long aid, unsigned long property, const char* extra) {
    return "--D\r\nContent-Type: application/x-klonda-tovicant-property-reference\r\nRemedon-Context: 10\r\n"
           "Site-Context: " + url + "\r\nX-Property-Id: " + std::to_string(property) + "\r\nX-Result-Id: " +
           std::to_string(aid) + "\r\n" + extra + "\r\n\r\n";
  };
  auto references = [&](const std::string& parts) {
    return "Subject: references\r\nContent-Type: multipart/digest; boundary=\"D\"\r\n\r\n" + parts + "--D--\r\n";
  };
  // A template of four parts, of which two are to survive: the text/plain part has the wrong type,
  // and the last has an id that is not a number. The expected lists below therefore hold
  // properties 1 and 2 only. fields2 adds headers to property 2.
  auto analysis = [&](const std::string& fields2) {
    return "Subject: an analysis\r\nContent-Type: application/x-klonda-analysis-template\r\n\r\n"
           "Content-Type: multipart/digest; boundary=\"P\"\r\n\r\n"
           "--P\r\nContent-Type: application/x-klonda-tovicant-property\r\nX-Property-Id: 1\r\n\r\n1\r\n"
           "--P\r\nContent-Type: application/x-klonda-tovicant-property\r\nX-Property-Id: 2\r\n" + fields2 +
           "\r\n\r\n2\r\n--P\r\nContent-Type: text/plain\r\nX-Property-Id: 4\r\n\r\nnot a property\r\n"
           "--P\r\nContent-Type: application/x-klonda-tovicant-property\r\nX-Property-Id: x\r\n\r\nno id\r\n--P--\r\n";
  };
  const MessageFlags relevant = kLeaf | kComplete | kRelevant;
  // The outer headers lack Site-Context while the reference inside has one, so the message yields
  // the single global entry 700 and no activated analysis.
  const std::string activationWithoutSite =
      "Subject: activation\r\nContent-Type: multipart/related; type=\"application/x-klonda-tovicant-analysis\"; "
      "boundary=\"D\"\r\nRemedon-Context: 10\r\n\r\n" + reference(700, 1, "") + "--D--\r\n";
  struct Row {
    const char* name;
    std::vector<ContentMessage> messages;
    bool activations;
    const char* lists;
  };
  // The lists column is compared with Summary character by character. A reference whose template
  // is absent keeps its entry without "+", as in "500:10/3~0 ". Of two references to answer id 500
  // the first wins, so the second changes neither the property nor the statistics flag.
  const Row rows[] = {
      {"the whole site", {{10, relevant, AnalysisMessage()}, {11, relevant | kAnalysis, ActivationMessage()},
                          {12, relevant | kAnalysis, ReferenceMessage()}}, true,
       "500:10/3+~0 | 10/1+~3600 10/2+s~0 10/3+~0"},
      {"a reference whose analysis is missing", {{12, relevant | kAnalysis, ReferenceMessage()}}, true, "500:10/3~0 "},
      {"an activation of an analysis that is not relevant",
       {{10, kLeaf | kComplete, AnalysisMessage()}, {11, relevant | kAnalysis, ActivationMessage()}}, true, ""},
      {"not activations-compatible: the activation is read part by part",
       {{10, relevant, AnalysisMessage()}, {11, relevant | kAnalysis, ActivationMessage()},
        {12, relevant | kAnalysis, ReferenceMessage()}}, false, "500:10/3+~0 "},
      {"an activation without site-context is read part by part",
       {{10, relevant, analysis("")}, {11, relevant | kAnalysis, activationWithoutSite}}, true, "700:10/1+~0 "},
      {"a message that is not marked as an analysis is not read",
       {{10, relevant, AnalysisMessage()}, {12, relevant, ReferenceMessage()}}, true, ""},
      {"a known answer id keeps its property",
       {{10, relevant, AnalysisMessage()},
        {12, relevant | kAnalysis, references(reference(500, 3, "") + reference(500, 2, "X-Keep-Statistics: true"))}},
       true, "500:10/3+~0 "},
      {"a result id of 0 and a reference without site-context are ignored",
       {{10, relevant, AnalysisMessage()},
        {12, relevant | kAnalysis, references(reference(0, 3, "") + reference(501, 1, ""))}},
       true, "501:10/1+~3600 "},
      {"x-keep-statistics in capitals counts, a digit does not",
       {{10, relevant, analysis("X-Keep-Statistics: 1")}, {11, relevant | kAnalysis, ActivationMessage()}}, true,
       "| 10/1+~0 10/2+~0"},
      {"a period that does not parse is none",
       {{10, relevant, analysis("X-Keep-Statistics: TrUe\r\nX-Relevance-Evaluation-Period: soon")},
        {11, relevant | kAnalysis, ActivationMessage()}}, true, "| 10/1+~0 10/2+s~0"},
  };
  // Each row gets new content and a reset manager, so that no list built for one row is carried
  // into the next.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Reload(row.messages);
    PropertyManager::ResetForTests(Instant(m_start));
    Prepare(0, row.activations);
    EXPECT_EQ(Summary(), row.lists);
  }
}

TEST_F(PropertyRebuildTest, RevisedQuestionsLoseTheirStoredAnswers) {
  const std::string gather = std::string(m_action.Get().GetGatherFolder().FullPathName());
  // The gather folder need not exist yet, and the staged file below could not be written without
  // it.
  testsupport::RunCommand("mkdir -p '" + gather + "'");
  // The purge compares the staged question file with the one in the site folder, by question
  // number. Both start out the same, so the first call must leave the stored answers alone and ask
  // for no column update.
  const std::string staged = gather + "/columns_qid", current = Folder() + "/columns_qid";
  const std::string results = Global("__results");
  testsupport::WriteFile(current, "q1: one\r\nq2: two\r\n");
  testsupport::WriteFile(staged, "q1: one\r\nq2: two\r\n");
  testsupport::WriteFile(results, "1: a\r\n2: b\r\n");
  PropertyManager::The().PurgeRevisedQuestionResults();
  EXPECT_EQ(testsupport::ReadFile(results), "1: a\r\n2: b\r\n");
  EXPECT_FALSE(ReportManager::The().GetForceColumnUpdate());
  // Only the text of q2 changes. Answer 2 must then go, since it belongs to the old wording, while
  // answer 1 stays and a column update is requested.
  testsupport::WriteFile(staged, "q1: one\r\nq2: second\r\n");
  PropertyManager::The().PurgeRevisedQuestionResults();
  EXPECT_EQ(testsupport::ReadFile(results), "1: a\r\n");
  EXPECT_TRUE(ReportManager::The().GetForceColumnUpdate());
}

}  // namespace
