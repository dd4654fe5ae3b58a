/*
 * Tests posting a report file and keeping a carbon copy of it, without the manager's timing or
 * flags. One test compares the raw request and the copy with the report byte for byte; the other
 * sends one small report to several relay paths and checks how each reply is judged and logged.
 * The copy's name comes from the stored sequence number, so that number and the copy folder are
 * stored before the options state is reset and the copy is made.
 */
#include "ReportPost.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "AuthenticationHandler.h"
#include "ReportingFixture.h"
#include "TestRelay.h"
#include "TestSupport.h"

namespace {

using testsupport::RelayRule;

const std::string kStatus = "x-klonda-tovicant-status: ";

class ReportPostTest : public reportingtest::ReportingFixture {
protected:
  void SetUp() override {
    ReportingFixture::SetUp();
    SetDebugDetail("100");
  }
  std::string Sha1(const std::string& path) {
    // The file is fed through standard input, so the output names no path and the results for two
    // files can be compared directly.
    return testsupport::RunCommand("sha1sum < '" + path + "'").out;
  }
  AuthenticationHandler m_authentication;
};

TEST_F(ReportPostTest, ThePostCarriesItsHeadersAndTheReportAsItsBody) {
  testsupport::TestRelay relay(m_work.Path(), "relay", "127.0.0.1",
                               testsupport::RelayRules({RelayRule("/post", 200, {kStatus + "1"})}));
  ASSERT_TRUE(relay.Ok());
  const std::string report = m_work.File("report");
  std::string bytes = "ResultsMessageVersion: 1.3\r\n\r\n===\r\n";
  // The 5000 lines come to nearly 34 KB, so the comparison covers far more than a few short lines.
  for (int i = 0; i < 5000; ++i) bytes += "+" + std::to_string(i) + "\r\n";
  testsupport::WriteFile(report, bytes + "===\r\n");
  const std::string copies = m_work.File("copies");
  Store("CarbonCopyPath", copies.c_str());
  Store("ReportSequenceNumber", "26");
  options::ResetState();

  ASSERT_TRUE(PostReport(relay.Url("/post").c_str(), report.c_str(), m_authentication));
  CarbonCopyReport(report.c_str());
  const std::string raw = relay.RawRequest(1);
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // prefix test.
  EXPECT_EQ(raw.rfind("POST /post HTTP/1.", 0), 0u) << raw.substr(0, 200);
  EXPECT_NE(raw.find("\r\nUser-Agent: (Klonda KLDClient 6.0.29.06)\r\n"
                     "x-klonda-tovicant: 1\r\n"
                     "Pragma: no-cache\r\n"
                     "Cache-Control: no-cache\r\n"
                     "content-type:application/x-klonda-tovicant-report\r\n"),
            std::string::npos)
      << raw.substr(0, 400);
  const std::size_t bodyStart = raw.find("\r\n\r\n");
  ASSERT_NE(bodyStart, std::string::npos);
  // Skips the 4 bytes of the blank line that ends the headers; the rest is the body as the relay
  // received it.
  testsupport::WriteFile(m_work.File("body"), raw.substr(bodyStart + 4));
  // The name is the sequence number as eight upper-case hex digits: 26 is 1A, padded with zeros.
  const std::string copy = copies + "/0000001A.txt";
  EXPECT_EQ(Sha1(m_work.File("body")), Sha1(copy));
  EXPECT_EQ(Sha1(report), Sha1(copy));
  EXPECT_NE(ClientLog().find("Report posted successfully."), std::string::npos);

  // A second report of the same number keeps the first copy.
  testsupport::WriteFile(report, "another\r\n");
  // The sequence number is still 26, so this call meets the existing copy and must leave its
  // content alone.
  CarbonCopyReport(report.c_str());
  EXPECT_EQ(testsupport::ReadFile(copy), bytes + "===\r\n");
  // The largest 32-bit number fills all eight digits, so no name is longer than this.
  EXPECT_EQ(CarbonCopyName(4294967295u), "FFFFFFFF.txt");
  // No temporary copy is left beside the copies.
  EXPECT_EQ(testsupport::RunCommand("ls '" + copies + "'").out, "0000001A.txt\n");
}

// Acceptance needs a good HTTP code, a status of 1 and a reply body within the bound. The padded
// row shows that white space before the 1 and text after it do not matter; the busy row shows that
// a status of 1 does not rescue a 500.
TEST_F(ReportPostTest, TheReplyDecidesWhetherTheReportWasAccepted) {
  testsupport::TestRelay relay(m_work.Path(), "relay", "127.0.0.1",
                               testsupport::RelayRules({RelayRule("/one", 200, {kStatus + "1"}),
                                                        RelayRule("/padded", 200, {kStatus + "\t 1 x"}),
                                                        RelayRule("/zero", 200, {kStatus + "0"}),
                                                        RelayRule("/none", 200, {}),
                                                        RelayRule("/busy", 500, {kStatus + "1"}),
                                                        RelayRule("/flooding", 200, {kStatus + "1"}, "",
                                                                  "\"body_size\": " +
                                                                      std::to_string(kLargestReportReply + 1))}));
  ASSERT_TRUE(relay.Ok());
  const std::string report = m_work.File("report");
  testsupport::WriteFile(report, "x\r\n");
  struct Row {
    const char* path;
    bool accepted;
  };
  const Row rows[] = {
      {"/one", true},
      {"/padded", true},
      {"/zero", false},
      {"/none", false},
      {"/busy", false},
      {"/flooding", false},  // a body past the bound, however the status reads
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    // Emptied for each row, so an error line from an earlier row cannot satisfy or spoil the
    // checks below.
    testsupport::WriteFile(DebugPath(), "");
    const std::string url = relay.Url(row.path);
    EXPECT_EQ(PostReport(url.c_str(), report.c_str(), m_authentication), row.accepted);
    EXPECT_NE(LastLine().find(row.accepted ? std::string("Report posted successfully.")
                                           : "Error posting report to: " + url),
              std::string::npos)
        << LastLine();
    const std::string debug = testsupport::ReadFile(DebugPath());
    if (row.accepted) {
      EXPECT_EQ(debug.find("PostReportError"), std::string::npos) << debug;
    } else {
      EXPECT_NE(debug.find("PostReportError"), std::string::npos) << debug;
    }
    if (std::string(row.path) == "/zero") {
      // When the relay did send a status value, the error line quotes it.
      EXPECT_NE(debug.find("PostReportError (0)"), std::string::npos) << debug;
    } else if (!row.accepted) {
      // Without a status value the transport's text stands in.
      EXPECT_EQ(debug.find("PostReportError ()"), std::string::npos) << debug;
    }
  }
  // Counted first because an empty or null address must fail without adding a line to the client
  // log.
  const std::size_t lines = TodayLines().size();
  EXPECT_FALSE(PostReport("", report.c_str(), m_authentication));
  EXPECT_FALSE(PostReport(nullptr, report.c_str(), m_authentication));
  EXPECT_EQ(TodayLines().size(), lines);
}

}  // namespace
