// The agent installs the network layer's slots at start-up; these tests run
// with them installed in the same way.
#include <gtest/gtest.h>

#include "NetworkServicesSetup.h"

namespace {

class AgentServicesEnvironment : public ::testing::Environment {
public:
  void SetUp() override { InstallNetworkServices(); }
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new AgentServicesEnvironment);

}  // namespace
