// The action site's side files in reports, and the closing sections of
// removed sites.
#include <gtest/gtest.h>

#include <string>

#include "AuthenticationHandler.h"
#include "ClientMeasureLogger.h"
#include "ContentFileFixture.h"
#include "OptionsManager.h"
#include "ReportManager.h"
#include "ReportingFixture.h"
#include "TestRelay.h"
#include "URL.h"

namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

// Fixture with a master action site, whose local folder holds the numbered side files, and a
// content site that can be removed. In these files .usd holds closing sections of removed sites,
// .qtp results not yet reported and .qid results last reported.
class ReportActionSiteTest : public reportingtest::ReportingFixture {
protected:
  void SetUp() override {
    ReportingFixture::SetUp();
    m_action.Get().SetMasterActionType();
    m_action.Get().SetActionSite(true);
    OptionsManager::The().SetDivadeVovoInfo(URL(ConstData("http://relay.example:52311/cgi-bin/site")));
  }
  std::string Local(const std::string& name) {
    return std::string(m_action.Get().GetLocalFolder().FullPathName()) + "/" + name;
  }
  bool Exists(const std::string& name) { return ::access(Local(name).c_str(), F_OK) == 0; }
  // The posted body of request n, checked by the validator.
  std::string Posted(const testsupport::TestRelay& relay, std::size_t n) {
    // Requests count from 1. The body goes through the external validator first, so a test that
    // looks for single lines also notices a report that is malformed elsewhere.
    const std::string body = reportingtest::RequestBody(relay.RawRequest(n));
    const std::string verdict = reportingtest::ValidateReport(body, m_work);
    EXPECT_EQ(verdict.rfind("ok\n", 0), 0u) << verdict;
    return body;
  }
  // Shifts the report manager's clock while it keeps running. The offset is static because the
  // lambda captures nothing; one hour is 3600000000 microseconds.
  void Later(std::int64_t hours) {
    static std::int64_t s_hours = 0;
    s_hours = hours;
    ReportManager::s_now = [] { return static_cast<std::int64_t>(Instant::Now().Microseconds() + s_hours * 3600000000ll); };
  }

  sitestest::TestSite m_action{"actionsite", "http://relay.example:52311/cgi-bin/actionsite"};
  sitestest::TestSite m_content{"content", "http://relay.example/content"};
  ClientMeasureLogger m_logger;
  AuthenticationHandler m_authentication;
};

// Follows the side files through an accepted change report and then a full one. The first sends
// the .usd and .qtp texts; on acceptance the .usd is deleted and each .qtp replaces the .qid of
// the same number. The full report is then built from the .qid files.
TEST_F(ReportActionSiteTest, SideFilesGoOutAndAreKeptAfterAcceptance) {
  const std::unique_ptr<testsupport::TestRelay> accepting = AcceptingRelay();
  ASSERT_TRUE(accepting->Ok());
  const testsupport::TestRelay& relay = *accepting;
  WriteFile(std::string(m_action.Get().GetFolder().FullPathName()) + "/DivadeVovoEpoch.txt", "epoch 3\r\n");
  const std::string closing = "===\r\nSiteName: gone\r\nSiteVersion: 1\r\nSiteURL: http://relay.example/gone\r\n"
                              "SiteType: Remedon\r\n\r\n-9\r\n";
  WriteFile(Local("__0.usd"), closing);
  WriteFile(Local("__5.qtp"), "5: new\r\n");
  WriteFile(Local("__5.qid"), "5: old\r\n");
  // Number 7 has no .qtp, so nothing about it is new: it must be missing from the change report
  // and present in the full one.
  WriteFile(Local("__7.qid"), "7: kept\r\n");
  WriteFile(Local("__8.qtp"), "8: first\r\n");
  // This name lacks the "__" and number of a side file, so the file is neither sent nor removed.
  WriteFile(Local("other.usd"), "not a side file\r\n");

  ReportManager& reports = ReportManager::The();
  reports.ForceReport();
  ASSERT_TRUE(reports.SendChanges(m_logger, m_authentication));
  const std::string changes = Posted(relay, 1);
  EXPECT_NE(changes.find("DivadeVovoEpoch: epoch 3\r\n"), std::string::npos) << changes;
  EXPECT_NE(changes.find(closing), std::string::npos) << changes;
  // New results of several actions share one section under a single site header, here 5 followed
  // by 8.
  EXPECT_NE(changes.find("SiteName: actionsite\r\nSiteVersion: 0\r\nSiteURL: http://relay.example:52311/cgi-bin/actionsite\r\n"
                         "SiteType: Questions\r\nSiteSubType: ActionResults\r\n\r\n5: new\r\n8: first\r\n==="),
            std::string::npos)
      << changes;
  EXPECT_EQ(changes.find("7: kept"), std::string::npos);
  EXPECT_EQ(changes.find("not a side file"), std::string::npos);
  // Accepted: the closing sections are gone, the new results are the ones
  // last reported.
  EXPECT_FALSE(Exists("__0.usd"));
  EXPECT_FALSE(Exists("__5.qtp"));
  EXPECT_FALSE(Exists("__8.qtp"));
  // The old text "5: old" is replaced, not extended.
  EXPECT_EQ(ReadFile(Local("__5.qid")), "5: new\r\n");
  EXPECT_EQ(ReadFile(Local("__8.qid")), "8: first\r\n");
  EXPECT_TRUE(Exists("other.usd"));

  // A full report carries every result last reported.
  Later(1);
  ASSERT_TRUE(reports.SendAll(m_logger, m_authentication));
  const std::string full = Posted(relay, 2);
  EXPECT_NE(full.find("SiteSubType: ActionResults\r\n\r\n5: new\r\n7: kept\r\n8: first\r\n==="), std::string::npos)
      << full;
}

// Unsubscribing a site writes its closing header into a numbered .usd file in the action site's
// folder, to go out with a later report. The numbers run from 0 to 9.
TEST_F(ReportActionSiteTest, ARemovedSiteLeavesItsClosingSection) {
  ReportManager& reports = ReportManager::The();
  reports.UnsubscribeSite(&m_content.Get());
  const std::string section = ReadFile(Local("__0.usd"));
  EXPECT_EQ(section, "===\r\nSiteName: content\r\nSiteVersion: 0\r\nSiteURL: http://relay.example/content\r\n"
                     "SiteType: Remedon\r\n\r\n");
  // Together with the __0.usd written above, this fills all ten numbers.
  for (int n = 1; n < 10; ++n) WriteFile(Local("__" + std::to_string(n) + ".usd"), "x");
  reports.UnsubscribeSite(&m_content.Get());  // all ten taken: nothing written
  EXPECT_EQ(ReadFile(Local("__0.usd")), section);
  // A deleted action's stored results go.
  WriteFile(Local("__42.qtp"), "42: a\r\n");
  WriteFile(Local("__42.qid"), "42: b\r\n");
  // The content site is passed, yet the files removed are those in the action site's folder: the
  // number 42 selects them.
  reports.NotifyDeletionAction(42, m_content.Get());
  EXPECT_FALSE(Exists("__42.qtp"));
  EXPECT_FALSE(Exists("__42.qid"));
}

}  // namespace
