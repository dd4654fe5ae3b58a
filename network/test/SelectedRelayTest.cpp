/*
 * Checks the text forms derived from relay entries and gather URLs, and when a registration list
 * file counts as recent. The first two tests are plain tables. The last one installs a ListAgent
 * as the relay environment, through which HasRecentRegistrationList gets the file's location and
 * age limit, and removes it again at the end.
 */
#include "SelectedRelay.h"

#include <gtest/gtest.h>
#include <utime.h>

#include <string>

#include "FileItem.h"
#include "IPPackets.h"
#include "RelayEnvironment.h"
#include "TestSupport.h"

namespace {

// Sets the name, address and port; the other members keep their defaults.
HostSelectorEntry Entry(const char* name, const char* address, IPPort port) {
  HostSelectorEntry entry;
  entry.m_name = Stringy(name);
  entry.m_address = {TextToIPAddress(ConstData(address)), port};
  return entry;
}

TEST(SelectedRelayTest, RelayAddressOfAnEntry) {
  struct Row {
    HostSelectorEntry entry;
    const char* address;
  };
  // A first label that spells the entry's own address with underscores gives the dotted address,
  // with the port written even when it is 0. Any other name is kept without one trailing dot, and
  // then port 0 is left out.
  const Row rows[] = {
      {Entry("10_0_0_5.corp.", "10.0.0.5", 52311), "10.0.0.5:52311"},
      {Entry("10_0_0_5.corp.", "10.0.0.5", 0), "10.0.0.5:0"},
      {Entry("10_0_0_5", "10.0.0.5", 80), "10.0.0.5:80"},
      {Entry("10_0_0_6.corp.", "10.0.0.5", 80), "10_0_0_6.corp:80"},  // not its own address
      {Entry("relay.corp", "10.0.0.5", 0), "relay.corp"},
      {Entry("relay.corp.", "10.0.0.5", 8080), "relay.corp:8080"},
      {Entry("relay.corp..", "10.0.0.5", 0), "relay.corp."},
      {Entry("", "0.0.0.0", 0), ""},
  };
  for (const Row& row : rows) EXPECT_EQ(RelayAddressOfEntry(row.entry), row.address) << row.entry.m_name.Text();
}

TEST(SelectedRelayTest, DefaultMastheadNameAndDomainOfAGatherUrl) {
  struct Row {
    const char* url;
    const char* name;
    const char* domain;
  };
  // A four-part numeric host becomes KLD plus the address with underscores, and has no domain. Any
  // other host is split at its first dot, so the three-part 10.1.2 gives "10" and "1.2".
  const Row rows[] = {
      {"http://10.1.2.3:52311/site", "KLD10_1_2_3", ""},
      {"http://relay.example.com:52311/site", "relay", "example.com"},
      {"http://server/site", "server", ""},
      {"http://server./site", "server", ""},
      {"http://10.1.2/site", "10", "1.2"},
      {"site/no/authority", "", ""},
  };
  for (const Row& row : rows) {
    const URLInfo url{ConstData(row.url)};
    EXPECT_EQ(DefaultRelayMastheadName(url), row.name) << row.url;
    EXPECT_EQ(DefaultRelayDomain(url), row.domain) << row.url;
  }
}

// The local relay's registration list, at an age, with an expiration text.
struct ListAgent : RelayEnvironment {
  // An empty list stands for a missing location setting. Age needs hasAge beside it, because an
  // empty age text is a case of its own.
  std::string list, age;
  bool hasAge = false;
  // Returning false means the setting does not exist, which is the answer for every name but the
  // two handled here.
  bool GetRegString(const char* section, const char* name, std::uint32_t, Stringy& out) override {
    const std::string value = name;
    if (value == "RegistrationList Location" && !list.empty()) {
      out = Stringy(list.c_str());
      return true;
    }
    if (value == "value" && std::string(section).find("IsDescendantExpirationAge") != std::string::npos && hasAge) {
      out = Stringy(age.c_str());
      return true;
    }
    return false;
  }
};

TEST(SelectedRelayTest, ARegistrationListIsRecentWithinItsExpirationAge) {
  testsupport::TempDir folder;
  ListAgent agent;
  SetRelayEnvironment(&agent);
  EXPECT_FALSE(HasRecentRegistrationList());  // no location
  agent.list = folder.File("list");
  EXPECT_FALSE(HasRecentRegistrationList());  // no file
  // The file is empty, so only its existence and its time can matter.
  testsupport::WriteFile(agent.list, "");
  struct Row {
    const char* age;  // null: no setting
    std::int64_t fileAge;
    bool recent;
  };
  // Each limit is tried 60 seconds to either side, so the time the test itself takes cannot tip a
  // row. With no setting or an empty one the limit is 259200 seconds, three days; with "abc" it is
  // 3600, one hour.
  const Row rows[] = {
      {nullptr, 259200 - 60, true}, {nullptr, 259200 + 60, false}, {"", 259200 - 60, true},
      {"abc", 3600 - 60, true},     {"abc", 3600 + 60, false},     {"0", 3600 + 60, false},
      {"7200", 7200 - 60, true},    {"7200", 7200 + 60, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.age ? row.age : "<none>") + " " + std::to_string(row.fileAge));
    agent.hasAge = row.age != nullptr;
    agent.age = row.age ? row.age : "";
    // Microseconds become whole seconds, the unit utime takes.
    const std::int64_t when = Instant::Now().Microseconds() / 1000000 - row.fileAge;
    struct utimbuf times = {static_cast<time_t>(when), static_cast<time_t>(when)};
    ASSERT_EQ(::utime(agent.list.c_str(), &times), 0);
    EXPECT_EQ(HasRecentRegistrationList(), row.recent);
  }
  // The agent is a local variable, so the environment must let go of it before the test returns.
  SetRelayEnvironment(nullptr);
}

}  // namespace
