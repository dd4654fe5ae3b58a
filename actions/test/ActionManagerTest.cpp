#include "ActionManager.h"

#include <gtest/gtest.h>

#include "MessageLocation.h"
#include "ReportManager.h"

namespace {

TEST(ActionManagerTest, ARelevanceChangeAsksForAReportEitherWay) {
  for (bool relevant : {true, false}) {
    ReportManager::The().ClearReportPending();
    ActionManager::The().LocationRelevant(MessageLocation(nullptr, 1), relevant);
    EXPECT_TRUE(ReportManager::The().GetReportPending()) << relevant;
  }
  ReportManager::The().ClearReportPending();
}

}  // namespace
