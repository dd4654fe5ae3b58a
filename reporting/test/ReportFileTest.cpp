/*
 * Builds reports with ReportFile and reads them back, either through the external Python validator
 * or as raw bytes after the header. The first tests cover the header, the sections and the life of
 * the temporary file; the later ones cover how question results are compared, marked and purged. A
 * report takes the computer id and sequence from stored settings, so the fixture stores both and
 * resets the options state before a report is made. The file disappears with its ReportFile
 * object, so reading or copying happens while that object is alive.
 */
#include "ReportFile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AnalysisProperty.h"
#include "FileLocation.h"
#include "ReportingFixture.h"
#include "Site.h"
#include "TestSupport.h"
#include "URL.h"

namespace {

// The validator's verdict and its reading of the report.
std::string Validate(const std::string& path) {
  // Error output is merged into the result, so a failed check prints the validator's reason. The
  // "INVALID " prefix keeps such a result from passing the callers' test for a leading "ok".
  const testsupport::CommandResult result = testsupport::RunCommand(
      std::string(testsupport::kPython) + " " KLD_REPORTING_PYTHON_DIR "/report_validator.py " + path + " 2>&1");
  return (result.status == 0 ? "" : "INVALID ") + result.out;
}

class ReportFileTest : public reportingtest::ReportingFixture {
protected:
  void SetUp() override {
    ReportingFixture::SetUp();
    Store("ComputerId", "4711");
    Store("ReportSequenceNumber", "26");
    options::ResetState();
  }
  // A copy of the finished report that outlives it.
  std::string Keep(const ReportFile& report) {
    const std::string copy = m_work.File("report.txt");
    testsupport::WriteFile(copy, testsupport::ReadFile(report.GetPath()));
    return copy;
  }
  // Each call overwrites the same file, so just one epoch text exists at a time.
  FileLocation Epoch(const std::string& bytes) {
    testsupport::WriteFile(m_work.File("epoch"), bytes);
    return FileLocation(m_work.File("epoch").c_str());
  }
};

// Writes one section of each kind and compares the validator's reading of it. Relevance changes
// read back as +1234 and -5, absolute states as =6 and !7.
TEST_F(ReportFileTest, AReportReadsBackThroughTheValidator) {
  // The URL carries an encoded line break followed by header-like text. Decoded, it would split
  // the SiteURL line and add a second SiteType line; the expected text below keeps %0D%0A encoded
  // while %20 becomes a space.
  Site site(Stringy("content"), URL(ConstData("http://relay.example:52311/cgi-bin/site?x=%0D%0ASiteType:%20Questions")));
  site.SetVersion(3);
  // The first flag asks for a full report, which makes the sequence range start at 0; the last
  // selects the new format, read back as version 1.4.
  ReportFile report(Epoch("epoch 17\r\nsecond line"), true, Instant(1767225600ll * 1000000), true);
  // Nothing calls AddFileHeader here, yet the validator finds the file header: adding the first
  // section writes it.
  report.AddSiteHeader(&site);
  report.AddRemedonStateDiff(1234, true);
  report.AddRemedonStateDiff(5, false);
  report.AddRemedonStateAbsolute(6, true);
  report.AddRemedonStateAbsolute(7, false);
  report.AddQuestionResultsHeader(&site, true);
  testsupport::WriteFile(m_work.File("answers"), "12: yes\r\n13s: 4\r\n");
  report.AddFile(FileLocation(m_work.File("answers").c_str()));
  // Context 0 is written as the RetrievedProperties subtype, while 99 is written as a
  // RemedonContext line.
  report.AddActivatedAnalysisResultsHeader(&site, 0);
  report.AddActivatedAnalysisResultsHeader(&site, 99);
  report.ReportEnd();
  ASSERT_TRUE(report.Created());
  const std::string out = Validate(Keep(report));
  ASSERT_EQ(out.rfind("ok\n", 0), 0u) << out;
  const std::string url = "SiteName=content;SiteVersion=3;SiteURL=http://relay.example:52311/cgi-bin/site?x=%0D%0ASiteType: Questions";
  EXPECT_NE(out.find("ResultsMessageVersion=1.4\nComputerID=4711\nComputerName="), std::string::npos) << out;
  EXPECT_NE(out.find("\nDivadeVovoEpoch=epoch 17\nDate="), std::string::npos) << out;
  EXPECT_NE(out.find("\nReportSequenceRangeStart=0\nReportSequenceRangeEnd=26\n"), std::string::npos) << out;
  EXPECT_NE(out.find(url + ";SiteType=Remedon :+1234,-5,=6,!7\n"), std::string::npos) << out;
  EXPECT_NE(out.find(url + ";SiteType=Questions;SiteSubType=ActionResults :12: yes,13s: 4\n"), std::string::npos);
  EXPECT_NE(out.find(url + ";SiteType=Questions;SiteSubType=RetrievedProperties :\n"), std::string::npos);
  EXPECT_NE(out.find(url + ";SiteType=Questions;RemedonContext=99 :\n"), std::string::npos);
}

TEST_F(ReportFileTest, TheHeaderFollowsTheEpochFileAndTheRange) {
  struct Row {
    const char* epoch;  // null: no epoch file
    bool full;
    const char* expected;  // the header lines after ComputerName
  };
  const std::string longLine(80, 'e');
  // Just the first line of the epoch file is used, whether it ends in CRLF or LF. An empty file
  // still gives an empty DivadeVovoEpoch line, and a missing file gives no such line at all.
  const Row rows[] = {
      {nullptr, false, "ReportSequenceRangeStart=26"},
      {"", false, "DivadeVovoEpoch=\nDate="},
      {"abc\r\n", true, "DivadeVovoEpoch=abc\nDate="},
      {"abc\ndef", true, "DivadeVovoEpoch=abc\nDate="},
      {longLine.c_str(), false, "DivadeVovoEpoch="},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.epoch ? row.epoch : "<none>");
    FileLocation epoch(m_work.File("missing").c_str());
    if (row.epoch) epoch = Epoch(row.epoch);
    ReportFile report(epoch, row.full, Instant::Now(), false);
    report.AddFileHeader();
    report.ReportEnd();
    const std::string out = Validate(Keep(report));
    ASSERT_EQ(out.rfind("ok\nResultsMessageVersion=1.3\n", 0), 0u) << out;
    EXPECT_NE(out.find(row.expected), std::string::npos) << out;
    EXPECT_EQ(out.find("DivadeVovoEpoch") == std::string::npos, row.epoch == nullptr);
    if (row.epoch && std::string(row.epoch) == longLine) {
      // The 80 characters are cut to 64; the newline in the expected text proves that nothing
      // follows them.
      EXPECT_NE(out.find("DivadeVovoEpoch=" + std::string(64, 'e') + "\n"), std::string::npos) << out;
    }
    // A full report covers sequences from 0, a change report only the stored 26.
    EXPECT_NE(out.find(row.full ? "RangeStart=0\n" : "RangeStart=26\n"), std::string::npos) << out;
  }
}

// The file is created when something is first added, so a report that stays empty has no path and
// leaves nothing on disk.
TEST_F(ReportFileTest, NothingAddedLeavesNoFile) {
  std::string path;
  {
    ReportFile report(FileLocation(), false, Instant::Now(), false);
    report.ReportEnd();
    EXPECT_FALSE(report.Created());
    EXPECT_STREQ(report.GetPath(), "");
  }
  {
    ReportFile report(FileLocation(), false, Instant::Now(), false);
    report.AddFileHeader();
    // Copied into a string outside the block, because the path is checked after the report object
    // is gone.
    path = report.GetPath();
    EXPECT_TRUE(testsupport::ReadFile(path).size() > 0);
  }
  EXPECT_NE(::access(path.c_str(), F_OK), 0);  // the temporary file goes with the object
}

// Results are compared per question number, with all lines of one number as a group. If a group
// differs in any way it is written whole in its new form: losing "1: b" sends "1: a" again. A
// question missing from the new file produces no output.
TEST_F(ReportFileTest, QuestionResultDifferences) {
  struct Row {
    const char* name;
    const char* oldResults;  // null: no old file
    const char* newResults;
    const char* written;
  };
  // In the last row 9 comes before 10 as a number but after it as text; a text comparison would
  // pair the lines wrongly.
  const Row rows[] = {
      {"new and changed questions", "1: a\r\n3: b\r\n", "1: a\r\n2: c\r\n3: d\r\n", "2: c\r\n3: d\r\n"},
      {"a question lost a line", "1: a\r\n1: b\r\n2: x\r\n", "1: a\r\n2: x\r\n", "1: a\r\n"},
      {"a question gained a line", "1: a\r\n", "1: a\r\n1: b\r\n", "1: a\r\n1: b\r\n"},
      {"a dropped question writes nothing", "1: a\r\n5: z\r\n", "1: a\r\n", ""},
      {"no old file copies the new whole", nullptr, "1: a\r\n2: b\r\n", "1: a\r\n2: b\r\n"},
      {"ids compare as numbers", "9: a\r\n10: b\r\n", "9: a\r\n10: c\r\n", "10: c\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string fresh = m_work.File("new"), old = m_work.File("old");
    testsupport::WriteFile(fresh, row.newResults);
    ::unlink(old.c_str());
    if (row.oldResults) testsupport::WriteFile(old, row.oldResults);
    ReportFile report(FileLocation(), false, Instant::Now(), false);
    report.AddFileHeader();
    // The length of the header is taken first, so that the comparison below sees just the lines
    // the difference added.
    const std::size_t headerLength = testsupport::ReadFile(report.GetPath()).size();
    report.AddQuestionResultsDifferences(FileLocation(fresh.c_str()), FileLocation(old.c_str()), nullptr);
    report.ReportClose();
    EXPECT_EQ(testsupport::ReadFile(report.GetPath()).substr(headerLength), row.written);
  }
}

// An unchanged answer is normally left out of a change report. For a property that keeps
// statistics, the new format writes the number with a "u" and no answer instead, so "1: a" on both
// sides becomes "1u: ".
TEST_F(ReportFileTest, AStatisticalPropertyUnchangedGetsItsMarkInTheNewFormat) {
  // Property 1 of an activated analysis keeps statistics, 2 and 3 do not.
  AnalysisPropertyList properties(false, Stringy("http://relay.example/actions"), 9);
  properties.AddAnalysisProperty(0, ConstData("http://relay.example/actions"), 9, 1, true);
  // Property 2 is not in the list at all; its answer is new and is still written as an ordinary
  // line.
  properties.AddAnalysisProperty(0, ConstData("http://relay.example/actions"), 9, 3, false);
  const std::string fresh = m_work.File("new"), old = m_work.File("old");
  testsupport::WriteFile(old, "1: a\r\n3: b\r\n");
  testsupport::WriteFile(fresh, "1: a\r\n2: c\r\n3: d\r\n");
  // Both passes use the same two files, so the "1u: " line is the whole difference between the
  // formats.
  for (bool newFormat : {true, false}) {
    ReportFile report(FileLocation(), false, Instant::Now(), newFormat);
    report.AddFileHeader();
    const std::size_t headerLength = testsupport::ReadFile(report.GetPath()).size();
    report.AddQuestionResultsDifferences(FileLocation(fresh.c_str()), FileLocation(old.c_str()),
                                         &properties);
    report.ReportClose();
    EXPECT_EQ(testsupport::ReadFile(report.GetPath()).substr(headerLength),
              newFormat ? "1u: \r\n2: c\r\n3: d\r\n" : "2: c\r\n3: d\r\n");
  }
}

// Compares two question lists by number and removes from the results each line whose question text
// differs between them. Question 2 has two answer lines, and both go when it is revised.
TEST_F(ReportFileTest, RevisedQuestionsLoseTheirAnswers) {
  const std::string a = m_work.File("a"), b = m_work.File("b"), results = m_work.File("results"),
                    scratch = m_work.File("scratch");
  const std::string answers = "1: one\r\n2: two\r\n2: more\r\n3: three\r\n";
  struct Row {
    const char* name;
    const char* questionsB;
    const char* left;
  };
  // In the last row q2 is missing from the second list and q4 from the first. Neither can be
  // compared, so the answers to question 2 stay.
  const Row rows[] = {
      {"the same lists touch nothing", "q1:first\r\nq2:second\r\nq3:third\r\n", answers.c_str()},
      {"question 2 revised", "q1:first\r\nq2:changed\r\nq3:third\r\n", "1: one\r\n3: three\r\n"},
      {"questions 1 and 3 revised", "q1:x\r\nq2:second\r\nq3:y\r\n", "2: two\r\n2: more\r\n"},
      {"a question only in one list is not revised", "q1:first\r\nq3:third\r\nq4:new\r\n", answers.c_str()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testsupport::WriteFile(a, "q1:first\r\nq2:second\r\nq3:third\r\n");
    testsupport::WriteFile(b, row.questionsB);
    // The purge changes this file in place, so each row needs a fresh copy.
    testsupport::WriteFile(results, answers);
    ::unlink(scratch.c_str());
    ReportFile::PurgeRevisedQuestionResults(FileLocation(a.c_str()), FileLocation(b.c_str()),
                                            FileLocation(results.c_str()), FileLocation(scratch.c_str()));
    EXPECT_EQ(testsupport::ReadFile(results), row.left);
    if (std::string(row.left) == answers) {
      EXPECT_NE(::access(scratch.c_str(), F_OK), 0);  // not rewritten
    }
  }
  // Failures throw 1 and leave the results as they were.
  testsupport::WriteFile(b, "q1:first\r\n\r\n");
  // Question 1 differs between the lists, so its answer would be due for removal, but the empty
  // line that follows makes the call throw before the results are touched.
  testsupport::WriteFile(a, "q1:other\r\n\r\n");
  EXPECT_THROW(ReportFile::PurgeRevisedQuestionResults(FileLocation(a.c_str()), FileLocation(b.c_str()),
                                                       FileLocation(results.c_str()), FileLocation(scratch.c_str())),
               int);
  EXPECT_THROW(ReportFile::PurgeRevisedQuestionResults(FileLocation(m_work.File("none").c_str()),
                                                       FileLocation(b.c_str()), FileLocation(results.c_str()),
                                                       FileLocation(scratch.c_str())),
               int);
  // The last row left the results equal to answers, so equality here shows that neither failed
  // call changed them.
  EXPECT_EQ(testsupport::ReadFile(results), answers);
}

}  // namespace
