#include "ActionManager.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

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

TEST(ActionManagerTest, RelevantActionsStayOrderedByIdThenIndexAndFollowRemovals) {
  sitestest::TestSite site;
  sitestest::TestContentFile content(site.Get(), {"a", "b", "c", "d"}, {30, 10, 20, 10});
  ActionManager& manager = ActionManager::The();
  EXPECT_EQ(AdviceListActions::port, &manager);
  manager.ClearRelevantActionList();
  const unsigned long indices[] = {7, 3, 5, 1};
  for (int i = 0; i < 4; ++i) manager.AddRelevantAction(content.Location(i), indices[i]);
  manager.AddRelevantAction(content.Location(1), 3);  // already there
  auto pairs = [&] {
    std::vector<std::pair<std::uint32_t, unsigned long>> result;
    for (const ActionManager::RelevantActionItem& a : manager.RelevantActions()) result.push_back({a.actionId, a.index});
    return result;
  };
  using Pairs = std::vector<std::pair<std::uint32_t, unsigned long>>;
  EXPECT_EQ(pairs(), (Pairs{{10, 1}, {10, 3}, {20, 5}, {30, 7}}));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(content.Location(i).GetLocationBits() & 0x10, 0x10);

  manager.RemoveAdviceIndices(3, 6);
  EXPECT_EQ(pairs(), (Pairs{{10, 1}, {30, 4}}));
  manager.ClearRelevantActionList();
  EXPECT_TRUE(manager.RelevantActions().empty());
}

}  // namespace
