// The state lines of a report, from messages in the advice list.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "AdviceList.h"
#include "AdviceListActions.h"
#include "AuthenticationHandler.h"
#include "ClientMeasureLogger.h"
#include "ContentFileFixture.h"
#include "NotationFile.h"
#include "OptionsManager.h"
#include "ReportManager.h"
#include "ReportingFixture.h"
#include "Site.h"
#include "SiteType.h"
#include "TestRelay.h"
#include "URL.h"

namespace {

using namespace messageflags;

struct Message {
  unsigned long id;
  MessageFlags flags;
  bool becameFalse;  // the notation recorded the message becoming not relevant
};

class ReportStateLinesTest : public reportingtest::ReportingFixture {
protected:
  void SetUp() override {
    ReportingFixture::SetUp();
    AdviceListActions::port = &m_actions;
    OptionsManager::The().SetDivadeVovoInfo(URL(ConstData("http://relay.example:52311/cgi-bin/site")));
  }
  void TearDown() override {
    AdviceList::ReleaseAll();
    m_content.reset();
    AdviceListActions::port = nullptr;
    ReportingFixture::TearDown();
  }
  void Restore(const std::vector<Message>& messages) { Restore(messages, m_site.Get()); }
  void Restore(const std::vector<Message>& messages, Site& site) {
    std::vector<std::string> subjects(messages.size(), "m");
    std::vector<unsigned long> ids;
    for (const Message& message : messages) ids.push_back(message.id);
    m_content = std::make_unique<sitestest::TestContentFile>(site, subjects, ids);
    m_content->File().SetFileMissing(false);
    m_content->File().FileInSync();
    AdviceList& list = AdviceList::TheAdviceList();
    for (std::size_t i = 0; i < messages.size(); ++i) {
      const Range<std::uint32_t> range = m_content->Location(i).GetRange();
      PersistentMessageLocationData data = m_content->Location(i).PersistentData();
      data.flags = messages[i].flags;
      Notation notation(static_cast<std::uint32_t>(ids[i]), data);
      if (messages[i].becameFalse) notation.SetDateFalse(Instant(1000000));
      m_content->File().GetNotationFile().Write(notation, i);
      list.RestoreAdvice(m_content->File(), i, Range<unsigned long>{range.first, range.last}, 0, messages[i].flags,
                         InspectionFingerprint(), ids[i], false);
    }
  }
  std::string Lines(const testsupport::TestRelay& relay, std::size_t n) {
    const std::string raw = relay.RawRequest(n);
    const std::string verdict = reportingtest::ValidateReport(reportingtest::RequestBody(raw), m_work);
    EXPECT_EQ(verdict.rfind("ok\n", 0), 0u) << verdict;
    const std::size_t start = raw.find("SiteType: Remedon\r\n\r\n");
    if (start == std::string::npos) return "<no section>";
    std::string lines = raw.substr(start + 21);
    return lines.substr(0, lines.find("==="));
  }

  reportingtest::NoActions m_actions;
  sitestest::TestSite m_site{"content", "http://relay.example/content"};
  std::unique_ptr<sitestest::TestContentFile> m_content;
  ClientMeasureLogger m_logger;
  AuthenticationHandler m_authentication;
};

TEST_F(ReportStateLinesTest, FullThenChangesOnly) {
  const std::unique_ptr<testsupport::TestRelay> accepting = AcceptingRelay();
  ASSERT_TRUE(accepting->Ok());
  const testsupport::TestRelay& relay = *accepting;
  Restore({{1, kLeaf | kComplete | kRelevant | kUserNotify, false},
           {2, kLeaf | kComplete | kRelevant, false},
           {3, kLeaf | kComplete, false},                // never relevant: not in a full report
           {4, kLeaf | kComplete, true},                 // relevant once
           {5, kLeaf | kComplete | kUserNotify, true},   // changed to not relevant
           {6, kComplete | kRelevant | kUserNotify, false}});  // not a leaf
  ReportManager& reports = ReportManager::The();
  // A new content file goes into the next report with absolute states.
  m_content->File().SetFullReport(true);
  ASSERT_TRUE(reports.SendChanges(m_logger, m_authentication));
  EXPECT_EQ(Lines(relay, 1), "+1\r\n=2\r\n!4\r\n-5\r\n");
  EXPECT_FALSE(m_content->File().GetFullReport());
  // The marks were cleared: nothing is left to report.
  reports.SetReportPending();
  ReportManager::s_now = [] { return static_cast<std::int64_t>(Instant::Now().Microseconds() + 3600ll * 1000000); };
  EXPECT_FALSE(reports.SendChanges(m_logger, m_authentication));
  EXPECT_EQ(relay.Requests().size(), 1u);

  // A change: only the marked message, as a difference.
  AdviceList::TheAdviceList().SetUserNotify(3, true);
  ReportManager::s_now = [] { return static_cast<std::int64_t>(Instant::Now().Microseconds() + 7200ll * 1000000); };
  ASSERT_TRUE(reports.SendChanges(m_logger, m_authentication));
  EXPECT_EQ(Lines(relay, 2), "-4\r\n");
  // A full report after a refresh: every message that was ever relevant.
  ReportManager::s_now = [] { return static_cast<std::int64_t>(Instant::Now().Microseconds() + 10800ll * 1000000); };
  ASSERT_TRUE(reports.SendAll(m_logger, m_authentication));
  EXPECT_EQ(Lines(relay, 3), "=1\r\n=2\r\n!4\r\n!5\r\n");
  EXPECT_NE(relay.RawRequest(3).find("ReportSequenceRangeStart: 0\r\n"), std::string::npos);

  // A content file changed on disk since it was read: its notations give
  // absolute lines for every message that was ever relevant.
  testsupport::WriteFile(m_content->Path(), testsupport::ReadFile(m_content->Path()) + "\r\n");
  reports.SetReportPending();
  ReportManager::s_now = [] { return static_cast<std::int64_t>(Instant::Now().Microseconds() + 14400ll * 1000000); };
  ASSERT_TRUE(reports.SendChanges(m_logger, m_authentication));
  EXPECT_EQ(Lines(relay, 4), "=1\r\n=2\r\n!4\r\n!5\r\n");
}

// A post the relay refuses leaves every mark as it was: the next report of
// changes holds the same changes.
TEST_F(ReportStateLinesTest, AFailedPostReportsTheSameChangesAgain) {
  testsupport::TestRelay refusing(
      m_work.Path(), "refusing", "127.0.0.1",
      testsupport::RelayRules({testsupport::RelayRule("PostResults", 200, {"x-klonda-tovicant-status: 0"})}));
  const std::unique_ptr<testsupport::TestRelay> accepting = AcceptingRelay();
  ASSERT_TRUE(refusing.Ok() && accepting->Ok());
  Restore({{1, kLeaf | kComplete | kRelevant | kUserNotify, false},
           {2, kLeaf | kComplete | kRelevant, false},
           {3, kLeaf | kComplete | kUserNotify, true}});
  m_content->File().SetFullReport(false);  // reported before: changes only
  ReportManager& reports = ReportManager::The();
  OptionsManager::The().SetRelayControlServer(Stringy(refusing.HostPort().c_str()));
  reports.SetReportPending();
  EXPECT_FALSE(reports.SendChanges(m_logger, m_authentication));
  ASSERT_EQ(refusing.Requests().size(), 1u);
  EXPECT_EQ(Lines(refusing, 1), "+1\r\n-3\r\n");
  EXPECT_TRUE(reports.GetReportPending());

  // Past the retry timer's next try.
  ReportManager::s_now = [] { return static_cast<std::int64_t>(Instant::Now().Microseconds() + 3600ll * 1000000); };
  OptionsManager::The().SetRelayControlServer(Stringy(accepting->HostPort().c_str()));
  ASSERT_TRUE(reports.SendChanges(m_logger, m_authentication));
  EXPECT_EQ(Lines(*accepting, 1), "+1\r\n-3\r\n");
  EXPECT_NE(accepting->RawRequest(1).find("ReportSequenceRangeStart: 1\r\n"), std::string::npos);
}

TEST_F(ReportStateLinesTest, AChangedFileReportsItsLeavesAndGroupLeaders) {
  const std::unique_ptr<testsupport::TestRelay> accepting = AcceptingRelay();
  ASSERT_TRUE(accepting->Ok());
  // Only the notation file speaks for a file changed since it was read
  // (no advice-list entries, recorded length and time 0).
  m_content = std::make_unique<sitestest::TestContentFile>(m_site.Get(), std::vector<std::string>(5, "m"),
                                                           std::vector<unsigned long>{10, 11, 12, 13, 14});
  struct Record {
    std::uint32_t id;
    MessageFlags flags;
    std::uint32_t first, last;
  };
  const Record records[] = {
      {10, kMultiActionGroup | kRelevant, 0, 100},  // a group: its leader
      {11, kMultiActionGroup | kRelevant, 10, 50},  // a group inside it: no line
      {12, kLeaf | kRelevant, 20, 30},              // a leaf inside: a line
      {13, kLeaf, 60, 70},                          // never relevant: no line
      {14, kMultiActionGroup, 200, 300},            // a new leader, relevant once
  };
  for (std::size_t i = 0; i < 5; ++i) {
    PersistentMessageLocationData data;
    data.flags = records[i].flags;
    data.rangeStart = records[i].first;
    data.rangeEnd = records[i].last;
    Notation notation(records[i].id, data);
    if (records[i].id == 14) notation.SetDateFalse(Instant(1000000));
    m_content->File().GetNotationFile().Write(notation, i);
  }
  m_content->File().SetFileMissing(false);
  ReportManager::The().SetReportPending();
  ASSERT_TRUE(ReportManager::The().SendChanges(m_logger, m_authentication));
  EXPECT_EQ(Lines(*accepting, 1), "=10\r\n=12\r\n!14\r\n");
}

// A removed operator site: the stored results of its complete actions go
// from the action site, and its closing section is left for the next report.
TEST_F(ReportStateLinesTest, ARemovedOperatorSiteTakesItsActionsResultsAlong) {
  sitestest::TestSite action{"actionsite", "http://relay.example:52311/cgi-bin/actionsite"};
  action.Get().SetMasterActionType();
  action.Get().SetActionSite(true);
  Site operatorSite(Stringy("opsite5"), URL(ConstData("http://relay.example:52311/cgi-bin/opsite5")),
                    SiteType(true, 5, "bob", ""), false, Stringy(""));
  ASSERT_TRUE(operatorSite.IsOperatorSite());
  Restore({{21, kLeaf, false}, {22, kLeaf, false}, {23, 0, false}}, operatorSite);
  AdviceList::TheAdviceList().At(1).PatchFlags(kLeaf);  // restored entries are complete: 22 is not
  const std::string local = action.Get().GetLocalFolder().FullPathName();
  for (const char* name : {"__21.qtp", "__21.qid", "__22.qid", "__23.qid", "__24.qid"})
    testsupport::WriteFile(local + "/" + name, "x");
  ReportManager::The().NotifyDeletionSite(operatorSite);
  auto exists = [&](const char* name) { return ::access((local + "/" + name).c_str(), F_OK) == 0; };
  EXPECT_FALSE(exists("__21.qtp"));
  EXPECT_FALSE(exists("__21.qid"));
  EXPECT_TRUE(exists("__22.qid"));  // not complete
  EXPECT_TRUE(exists("__23.qid"));  // neither a leaf nor a group leader
  EXPECT_TRUE(exists("__24.qid"));  // another site's
  EXPECT_EQ(testsupport::ReadFile(local + "/__0.usd"),
            "===\r\nSiteName: opsite5\r\nSiteVersion: 0\r\nSiteURL: http://relay.example:52311/cgi-bin/opsite5\r\n"
            "SiteType: Remedon\r\n\r\n");
  AdviceList::ReleaseAll();
  m_content.reset();
}

}  // namespace
