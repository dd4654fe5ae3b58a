// Analysis properties in reports: an action site whose content holds an
// analysis with a template of three properties, its activation message and
// a property reference, reported through the test relay.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "PropertyFixture.h"
#include "TestInspectorContext.h"

namespace {

using namespace propertytest;

class PropertyReportTest : public PropertyFixture {};

const char* const kFirstAnswers =
    "1i: integer\r\n1: 2\r\n2m: \r\n2i: string\r\n2m: a\r\n2m: b\r\n2f: \r\n3i: string\r\n3: three\r\n";

TEST_F(PropertyReportTest, PropertiesAreReportedOncePerPeriod) {
  const std::unique_ptr<testsupport::TestRelay> accepting = AcceptingRelay();
  ASSERT_TRUE(accepting->Ok());
  const testsupport::TestRelay& relay = *accepting;
  ReportManager& reports = ReportManager::The();

  // The stand-in engine logs every expression it is given.
  const std::string engineLog = m_work.File("engine.log");
  ::setenv("KLD_ENGINE_TEST_LOG", engineLog.c_str(), 1);
  auto evaluated = [&] {
    std::string lines = ::access(engineLog.c_str(), F_OK) == 0 ? testsupport::ReadFile(engineLog) : "";
    ::unlink(engineLog.c_str());
    std::string asked;
    for (const char* expression : {"1+1", "(\"a\"; \"b\")", "\"three\""}) {
      if (lines.find("ended (" + std::string(expression)) != std::string::npos) asked += std::string(expression) + " ";
    }
    return asked;
  };

  // The first report: every property, the statistical one with its "f" line.
  reports.ForceReport();
  ASSERT_TRUE(reports.SendChanges(m_logger, m_authentication));
  const std::string first = Posted(relay, 1);
  EXPECT_EQ(Section(first, "SiteType: Questions\r\nSiteSubType: RetrievedProperties"), "500i: string\r\n500: three\r\n")
      << first;
  EXPECT_EQ(Section(first, "SiteType: Questions\r\nRemedonContext: 10"), kFirstAnswers) << first;
  EXPECT_EQ(evaluated(), "1+1 (\"a\"; \"b\") \"three\" ");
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
  // The hourly property was copied, not evaluated.
  EXPECT_EQ(evaluated(), "(\"a\"; \"b\") \"three\" ");

  // Past the period the hourly property is due, and evaluated again: its
  // report time moves to the start of the new period.
  At(1.5);
  EXPECT_TRUE(PropertyManager::The().PrepareToEvaluateProperties(Instant(m_start + kHour * 3 / 2), true));
  ASSERT_TRUE(reports.SendChanges(m_logger, m_authentication));
  const std::string third = Posted(relay, 3);
  EXPECT_EQ(Section(third, "SiteType: Questions\r\nRemedonContext: 10"), "2u: \r\n") << third;
  EXPECT_EQ(Section(third, "SiteType: Questions\r\nSiteSubType: RetrievedProperties"), "<none>") << third;
  EXPECT_EQ(evaluated(), "1+1 (\"a\"; \"b\") \"three\" ");
  EXPECT_EQ(Python("results_validator.py", Global("__results")), "ok 2\n");
  EXPECT_EQ(Python("results_validator.py", Local("__results_10")), "ok 8\n");  // without the "f" line now
  EXPECT_EQ(Python("property_list.py", Global("__PropertyList")).substr(0, 5), "base ");
  EXPECT_EQ(Python("property_list.py", Local("__PropertyList_10")),
            "base " + Seconds(0) + "\n1 " + Seconds(1) + " " + fileSeconds + "\n2 " + Seconds(1.5) + " " +
                fileSeconds + "\n3 " + Seconds(1.5) + " " + fileSeconds + "\n");
}

TEST_F(PropertyReportTest, AnInterruptedPropertyKeepsItsPreviousAnswers) {
  ::unsetenv("KLD_ENGINE_TEST_LOG");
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
