#include "ActionManager.h"

#include <gtest/gtest.h>

#include "ContentFileFixture.h"
#include "MessageLocation.h"
#include "ReportManager.h"

namespace {

TEST(ActionManagerTest, ARelevanceChangeAsksForAReportEitherWay) {
  sitestest::TestSite site;
  sitestest::TestContentFile content(site.Get(), {"Patch"});
  for (bool relevant : {true, false}) {
    ReportManager::The().ClearReportPending();
    ActionManager::The().LocationRelevant(content.Location(0), relevant);
    EXPECT_TRUE(ReportManager::The().GetReportPending()) << relevant;
  }
  ReportManager::The().ClearReportPending();
}

}  // namespace
