// Analysis properties in reports: an action site whose content holds an
// analysis with a template of three properties, its activation message and
// a property reference, reported through the test relay.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "AdviceList.h"
#include "AdviceListActions.h"
#include "AdviceListReceiver.h"
#include "AuthenticationHandler.h"
#include "ClientMeasureLogger.h"
#include "ContentFileFixture.h"
#include "MessageFile.h"
#include "NotationFile.h"
#include "OptionsManager.h"
#include "PropertyManager.h"
#include "RawInspectorEvaluator.h"
#include "ReportManager.h"
#include "ReportingFixture.h"
#include "StoragePath.h"
#include "TestInspectorContext.h"
#include "TestRelay.h"
#include "URL.h"

namespace {

using namespace messageflags;

constexpr std::int64_t kHour = 3600ll * 1000000;
const char* const kActionURL = "http://relay.example:52311/cgi-bin/actionsite";

struct NoActions : AdviceListActions {
  void AddRelevantAction(MessageLocation&, unsigned long) override {}
  void RemoveAdviceIndices(unsigned long, unsigned long) override {}
  void ClearRelevantActionList() override {}
};

struct ContentMessage {
  unsigned long id;
  MessageFlags flags;
  std::string text;
};

// The analysis: a template of three properties, 1 with a period of one
// hour, 2 statistical, 3 plain.
std::string AnalysisMessage() {
  return "Subject: an analysis\r\n"
         "Content-Type: application/x-klonda-analysis-template\r\n\r\n"
         "Content-Type: multipart/digest; boundary=\"P\"\r\n\r\n"
         "--P\r\nContent-Type: application/x-klonda-tovicant-property\r\nX-Property-Id: 1\r\n"
         "X-Relevance-Evaluation-Period: 01:00:00\r\n\r\n1+1\r\n"
         "--P\r\nContent-Type: application/x-klonda-tovicant-property\r\nX-Property-Id: 2\r\n"
         "X-Keep-Statistics: TRUE\r\n\r\n(\"a\"; \"b\")\r\n"
         "--P\r\nContent-Type: application/x-klonda-tovicant-property\r\nX-Property-Id: 3\r\n\r\n\"three\"\r\n"
         "--P--\r\n";
}

std::string ActivationMessage() {
  return "Subject: activation\r\n"
         "Content-Type: multipart/related; type=\"application/x-klonda-tovicant-analysis\"; boundary=\"R\"\r\n"
         "Remedon-Context: 10\r\nSite-Context: " + std::string(kActionURL) + "\r\n\r\n"
         "--R\r\nContent-Type: text/plain\r\n\r\nactivate\r\n--R--\r\n";
}

std::string ReferenceMessage() {
  return "Subject: references\r\nContent-Type: multipart/digest; boundary=\"D\"\r\n\r\n"
         "--D\r\nContent-Type: application/x-klonda-tovicant-property-reference\r\nRemedon-Context: 10\r\n"
         "Site-Context: " + std::string(kActionURL) + "\r\nX-Property-Id: 3\r\nX-Result-Id: 500\r\n\r\n\r\n--D--\r\n";
}

class PropertyReportTest : public reportingtest::ReportingFixture {
protected:
  void SetUp() override {
    ReportingFixture::SetUp();
    static const bool bound =
        RawInspectorEvaluator::LoadEngine(FileLocation(KLD_ENGINE_FILE), Stringy("libEngine.so"));
    ASSERT_TRUE(bound);
    AdviceListActions::port = &m_actions;
    m_action.Get().SetMasterActionType();
    m_action.Get().SetActionSite(true);
    OptionsManager::The().SetDivadeVovoInfo(URL(ConstData("http://relay.example:52311/cgi-bin/site")));
    Store("LastRegistrationServerVersion", "6.0.0.400");
    m_start = Instant::Now().Microseconds();
    PropertyManager::ResetForTests(Instant(m_start));
    At(0);
    Restore({{10, kLeaf | kComplete | kRelevant, AnalysisMessage()},
             {11, kLeaf | kComplete | kRelevant | kAnalysis, ActivationMessage()},
             {12, kLeaf | kComplete | kRelevant | kAnalysis, ReferenceMessage()}});
  }
  void TearDown() override {
    AdviceListReceiver::context = nullptr;
    AdviceList::ReleaseAll();
    m_locations.clear();
    if (m_file) {
      MessageCache::TheMessageCache().ReleaseAll(*m_file);
      NotationCache::TheNotationCache().ReleaseAll(*m_file);
    }
    m_file.reset();
    PropertyManager::ResetForTests(Instant(0));
    AdviceListActions::port = nullptr;
    ReportingFixture::TearDown();
  }
  // The report clock, hours after the start.
  void At(double hours) {
    static std::int64_t s_now = 0;
    s_now = m_start + static_cast<std::int64_t>(hours * kHour);
    ReportManager::s_now = [] { return s_now; };
  }
  void Restore(const std::vector<ContentMessage>& messages) {
    const std::string path = std::string(m_action.Get().GetFolder().FullPathName()) + "/actions.fxf";
    std::string text;
    std::vector<Range<unsigned long>> ranges;
    for (const ContentMessage& message : messages) {
      ranges.push_back({text.size(), text.size() + message.text.size()});
      text += message.text;
    }
    testsupport::WriteFile(path, text);
    m_file = std::make_unique<MessageFile>(m_action.Get(), FileLocation(path.c_str()));
    m_file->SetFileMissing(false);
    m_file->FileInSync();
    AdviceList& list = AdviceList::TheAdviceList();
    for (std::size_t i = 0; i < messages.size(); ++i) {
      PersistentMessageLocationData data;
      data.flags = messages[i].flags;
      data.rangeStart = static_cast<std::uint32_t>(ranges[i].first);
      data.rangeEnd = static_cast<std::uint32_t>(ranges[i].last);
      m_file->GetNotationFile().Write(Notation(static_cast<std::uint32_t>(messages[i].id), data), i);
      list.RestoreAdvice(*m_file, i, ranges[i], 0, messages[i].flags, InspectionFingerprint(), messages[i].id, false);
    }
  }
  std::string Posted(const testsupport::TestRelay& relay, std::size_t n) {
    const std::string body = reportingtest::RequestBody(relay.RawRequest(n));
    const std::string verdict = reportingtest::ValidateReport(body, m_work);
    EXPECT_EQ(verdict.rfind("ok\n", 0), 0u) << verdict;
    return body;
  }
  // The section of the report after the header line, up to the next "===".
  static std::string Section(const std::string& report, const std::string& header) {
    const std::size_t at = report.find(header + "\r\n\r\n");
    if (at == std::string::npos) return "<none>";
    const std::string rest = report.substr(at + header.size() + 4);
    return rest.substr(0, rest.find("==="));
  }
  std::string Global(const std::string& name) const {
    return std::string(StoragePath::GetGlobalLocation().FullPathName()) + "/" + name;
  }
  std::string Local(const std::string& name) {
    return std::string(m_action.Get().GetLocalFolder().FullPathName()) + "/" + name;
  }
  std::string Python(const std::string& script, const std::string& file) const {
    const testsupport::CommandResult result = testsupport::RunCommand(
        std::string(testsupport::kPython) + " " KLD_REPORTING_PYTHON_DIR "/" + script + " '" + file + "' 2>&1");
    return (result.status == 0 ? "" : "FAILED ") + result.out;
  }
  std::string Seconds(double hours) const {
    return std::to_string((m_start + static_cast<std::int64_t>(hours * kHour)) / 1000000);
  }

  NoActions m_actions;
  sitestest::TestSite m_action{"actionsite", kActionURL};
  std::unique_ptr<MessageFile> m_file;
  std::vector<std::unique_ptr<MessageLocation>> m_locations;
  ClientMeasureLogger m_logger;
  AuthenticationHandler m_authentication;
  std::int64_t m_start = 0;
};

const char* const kFirstAnswers =
    "1i: integer\r\n1: 2\r\n2m: \r\n2i: string\r\n2m: a\r\n2m: b\r\n2f: \r\n3i: string\r\n3: three\r\n";

TEST_F(PropertyReportTest, PropertiesAreReportedOncePerPeriod) {
  const std::unique_ptr<testsupport::TestRelay> accepting = AcceptingRelay();
  ASSERT_TRUE(accepting->Ok());
  const testsupport::TestRelay& relay = *accepting;
  ReportManager& reports = ReportManager::The();

  // The first report: every property, the statistical one with its "f" line.
  reports.ForceReport();
  ASSERT_TRUE(reports.SendChanges(m_logger, m_authentication));
  const std::string first = Posted(relay, 1);
  EXPECT_EQ(Section(first, "SiteType: Questions\r\nSiteSubType: RetrievedProperties"), "500i: string\r\n500: three\r\n")
      << first;
  EXPECT_EQ(Section(first, "SiteType: Questions\r\nRemedonContext: 10"), kFirstAnswers) << first;
  EXPECT_EQ(Python("results_validator.py", Global("__results")), "ok 2\n");
  EXPECT_EQ(Python("results_validator.py", Local("__results_10")), "ok 9\n");
  EXPECT_EQ(Python("property_list.py", Global("__PropertyList")), "base " + Seconds(0) + "\n500 " + Seconds(0) + " " +
                                                                     std::to_string(m_file->RecordedTime().Microseconds() / 1000000) + "\n");
  const std::string fileSeconds = std::to_string(m_file->RecordedTime().Microseconds() / 1000000);
  EXPECT_EQ(Python("property_list.py", Local("__PropertyList_10")),
            "base " + Seconds(0) + "\n1 " + Seconds(0) + " " + fileSeconds + "\n2 " + Seconds(0) + " " + fileSeconds +
                "\n3 " + Seconds(0) + " " + fileSeconds + "\n");

  // A minute later nothing is due: a forced report carries no unchanged
  // line but the statistical block, which has lost its "f" line, and then
  // only the mark of the unchanged statistical property.
  At(1.0 / 60);
  EXPECT_FALSE(PropertyManager::The().PrepareToEvaluateProperties(Instant(m_start + kHour / 60), true));
  reports.ForceReport();
  ASSERT_TRUE(reports.SendChanges(m_logger, m_authentication));
  const std::string second = Posted(relay, 2);
  EXPECT_EQ(Section(second, "SiteType: Questions\r\nRemedonContext: 10"), "2m: \r\n2i: string\r\n2m: a\r\n2m: b\r\n")
      << second;
  EXPECT_EQ(Section(second, "SiteType: Questions\r\nSiteSubType: RetrievedProperties"), "<none>") << second;

  // Past the period the hourly property is due, and evaluated again: its
  // report time moves to the start of the new period.
  At(1.5);
  EXPECT_TRUE(PropertyManager::The().PrepareToEvaluateProperties(Instant(m_start + kHour * 3 / 2), true));
  ASSERT_TRUE(reports.SendChanges(m_logger, m_authentication));
  const std::string third = Posted(relay, 3);
  EXPECT_EQ(Section(third, "SiteType: Questions\r\nRemedonContext: 10"), "2u: \r\n") << third;
  EXPECT_EQ(Section(third, "SiteType: Questions\r\nSiteSubType: RetrievedProperties"), "<none>") << third;
  EXPECT_EQ(Python("property_list.py", Local("__PropertyList_10")),
            "base " + Seconds(0) + "\n1 " + Seconds(1) + " " + fileSeconds + "\n2 " + Seconds(1.5) + " " +
                fileSeconds + "\n3 " + Seconds(1.5) + " " + fileSeconds + "\n");
}

TEST_F(PropertyReportTest, AnInterruptedPropertyKeepsItsPreviousAnswers) {
  const std::unique_ptr<testsupport::TestRelay> accepting = AcceptingRelay();
  ASSERT_TRUE(accepting->Ok());
  const testsupport::TestRelay& relay = *accepting;
  ReportManager& reports = ReportManager::The();
  reports.ForceReport();
  ASSERT_TRUE(reports.SendChanges(m_logger, m_authentication));
  const std::string before = testsupport::ReadFile(Local("__results_10"));
  ASSERT_EQ(before, kFirstAnswers);
  const std::string fileSeconds = std::to_string(m_file->RecordedTime().Microseconds() / 1000000);

  // Every evaluation that asks the interrupter is interrupted (a command
  // waits): the previous blocks stand, and those properties do not count as
  // reported. The constant of property 3 asks nobody and is answered.
  enginetest::TestInspectorContext waiting;
  waiting.m_throwOnCall = 1;
  AdviceListReceiver::context = &waiting;
  At(0.1);
  reports.IgnorePropertySchedules();
  reports.ForceReport();
  ASSERT_TRUE(reports.SendChanges(m_logger, m_authentication));
  EXPECT_EQ(testsupport::ReadFile(Local("__results_10")), before);
  EXPECT_EQ(Posted(relay, 2).find("Inspector interrupted."), std::string::npos);
  EXPECT_EQ(Python("property_list.py", Local("__PropertyList_10")),
            "base " + Seconds(0) + "\n1 " + Seconds(0) + " " + fileSeconds + "\n2 " + Seconds(0) + " " + fileSeconds +
                "\n3 " + Seconds(0.1) + " " + fileSeconds + "\n");

  // With nothing waiting the next report evaluates them.
  AdviceListReceiver::context = nullptr;
  At(0.2);
  reports.IgnorePropertySchedules();
  reports.ForceReport();
  ASSERT_TRUE(reports.SendChanges(m_logger, m_authentication));
  EXPECT_EQ(Python("property_list.py", Local("__PropertyList_10")),
            "base " + Seconds(0) + "\n1 " + Seconds(0) + " " + fileSeconds + "\n2 " + Seconds(0.2) + " " +
                fileSeconds + "\n3 " + Seconds(0.2) + " " + fileSeconds + "\n");
}

}  // namespace
