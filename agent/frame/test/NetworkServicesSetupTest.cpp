/*
 * Checks that the network layer's site walk, stop request and host selector log answer from the
 * agent's own state once start-up has filled the slots, and that a poll reply becomes a gather
 * command only for a site whose version differs.
 */
#include "NetworkServicesSetup.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CommandPollingManager.h"
#include "ControlManager.h"
#include "NetworkServices.h"
#include "Site.h"

namespace {

TEST(NetworkServicesSetupTest, ThePollSeesTheSitesWithTheirVersionsInListOrder) {
  ControlManager::The();  // start-up fills the slots
  // Made before "a", so the expected order cannot be mere creation order.
  auto b = std::make_unique<Site>("b", URL(ConstData("http://sites.example/B")));
  auto a = std::make_unique<Site>("a", URL(ConstData("http://sites.example/a")));
  b->SetVersion(7);
  std::vector<std::pair<std::string, std::uint32_t>> seen;
  network::ForEachSite([&](ConstData url, std::uint32_t version) {
    seen.emplace_back(std::string(url.Chars(), url.Length()), version);
    // False lets the walk go on to the next site.
    return false;
  });
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::uint32_t>>{{"http://sites.example/a", 0},
                                                                      {"http://sites.example/B", 7}}));
  // A site whose version differs is announced; one at that version is not.
  CommandPollingManager& manager = CommandPollingManager::The();
  // Both URLs differ from the sites' own in letter case and must still match: b is at 7 already,
  // while a goes from 0 to 3.
  manager.ApplyReply("x-kld-command-siteversion: http://sites.example/b 7\n"
                     "x-kld-command-siteversion: http://sites.example/A 3\n");
  const ControlCommand command = manager.GetPendingCommand();
  EXPECT_EQ(command.m_id, CommandId::GatherHash);
  EXPECT_EQ(command.m_argument1, 3u);
  EXPECT_EQ(manager.GetPendingCommand().m_id, CommandId::None);
  EXPECT_FALSE(network::StopRequest());
  EXPECT_EQ(&network::HostSelectorLog(), TheNetworkServices().m_hostSelectorLog());
}

}  // namespace
