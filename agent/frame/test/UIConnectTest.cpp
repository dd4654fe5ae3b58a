/*
 * Tests the random numbers that UIConnect draws and its answers about sites, relevance changes and
 * progress. The generator keeps static state: the first draw seeds it from the clock and a site
 * through GetSomeBits, and each later draw only advances it. The fixture therefore puts in a
 * settable clock and restarts the generator around each test. The other tests work on the
 * process-wide site list, report manager and control manager, and reset the pending report or stop
 * request they leave behind.
 */
#include "UIConnect.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ControlManager.h"
#include "ContentFileFixture.h"
#include "MessageLocation.h"
#include "ReportManager.h"
#include "RunStateAccess.h"
#include "Site.h"
#include "StopReason.h"
#include "TestSupport.h"

struct UIConnectTestAccess {
  // The next GetRandomNumber seeds again, reading the clock through clock.
  static void Restart(int (*clock)(timeval*)) {
    UIConnect::s_firstUse = true;
    UIConnect::s_state = 0;
    UIConnect::s_timeOfDay = clock;
  }
};

namespace {

// Globals, because the clock hook is a plain function pointer and cannot carry state.
long g_microseconds = 0;
bool g_clockWorks = true;

int FakeTimeOfDay(timeval* now) {
  // Fails as gettimeofday does, leaving the time unwritten.
  if (!g_clockWorks) return -1;
  now->tv_sec = 1700000000;
  now->tv_usec = g_microseconds;
  return 0;
}

class UIConnectTest : public ::testing::Test {
protected:
  void SetUp() override {
    g_microseconds = 0;
    g_clockWorks = true;
    UIConnectTestAccess::Restart(&FakeTimeOfDay);
  }
  void TearDown() override { UIConnectTestAccess::Restart(&FakeTimeOfDay); }

  // A site whose seed bits are the given processing time and count.
  static std::unique_ptr<Site> SiteWith(std::int64_t processingMicroseconds, std::uint32_t evaluations) {
    auto site = std::make_unique<Site>("seed", URL("http://x/seed"));
    site->AddProcessingTime(TimeInterval(processingMicroseconds));
    for (std::uint32_t i = 0; i < evaluations; ++i) site->FinishedSiteEvaluation();
    return site;
  }
};

TEST_F(UIConnectTest, SeedBitsComeFromTheClockAndTheSite) {
  struct Row {
    long microseconds;
    bool clockWorks;
    std::int64_t processing;
    std::uint32_t evaluations;
    unsigned long seed;
  };
  // The seed has 31 bits: the low 16 of the microseconds times 32768, the low 12 of the processing
  // time times 8, and the low 3 of the evaluation count. In the fourth row 999999 leaves 16959,
  // 0x1FFF leaves 4095 and 9 leaves 1, which makes 555745273.
  const Row rows[] = {
      {0, true, 0, 1, 1},
      {1, true, 0, 0, 32768},
      {0, true, 1, 0, 8},
      {999999, true, 0x1FFF, 9, (999999UL & 0xFFFF) * 32768 + 0xFFF * 8 + 1},  // only the low bits count
      {65535, true, 4095, 7, 2147483647UL},
      {123456, false, 5, 2, 5 * 8 + 2},  // no clock: its part is 0
  };
  for (const Row& row : rows) {
    g_microseconds = row.microseconds;
    g_clockWorks = row.clockWorks;
    EXPECT_EQ(GetSomeBits(*SiteWith(row.processing, row.evaluations)), row.seed) << row.microseconds;
  }
}

TEST_F(UIConnectTest, TheGeneratorMeetsTheMinimalStandardCheck) {
  const auto site = SiteWith(0, 1);  // seed 1
  EXPECT_EQ(UIConnect::GetRandomNumber(*site), 16807u);
  EXPECT_EQ(UIConnect::GetRandomNumber(*site), 282475249u);
  EXPECT_EQ(UIConnect::GetRandomNumber(*site), 1622650073u);
  unsigned long value = 0;
  // Three values are drawn already, so the loop ends on the 10000th, the published check value for
  // multiplier 16807 and seed 1.
  for (int n = 4; n <= 10000; ++n) value = UIConnect::GetRandomNumber(*site);
  EXPECT_EQ(value, 1043618065u);
}

// Zero and the modulus 2147483647 would both hold the generator at 0 for good, since 0 times 16807
// stays 0. In the second row 4096 and 8 lie just above the bits that count, so that seed is 0 too.
TEST_F(UIConnectTest, SeedsOutsideTheCycleStartFromOne) {
  struct Row {
    long microseconds;
    std::int64_t processing;
    std::uint32_t evaluations;
  };
  for (const Row& row : {Row{0, 0, 0}, Row{0, 4096, 8}, Row{65535, 4095, 7}}) {  // 0, 0, the modulus
    // Without a restart only the first row would be seeded; the others would continue its
    // sequence.
    UIConnectTestAccess::Restart(&FakeTimeOfDay);
    g_microseconds = row.microseconds;
    EXPECT_EQ(UIConnect::GetRandomNumber(*SiteWith(row.processing, row.evaluations)), 16807u) << row.microseconds;
  }
}

TEST_F(UIConnectTest, TheSequenceFromAClockSeedMatchesAnIndependentLehmerGenerator) {
  g_microseconds = 54321;
  const auto first = SiteWith(777, 3);
  // Taken with the same clock and site as the first draw, so python starts from the seed the
  // generator uses: 54321 * 32768 + 777 * 8 + 3 = 1779996747.
  const unsigned long seed = GetSomeBits(*first);
  std::ostringstream ours;
  ours << UIConnect::GetRandomNumber(*first) << "\n";
  const auto other = SiteWith(1, 1);  // later calls ignore the site
  for (int i = 1; i < 1000; ++i) ours << UIConnect::GetRandomNumber(*other) << "\n";
  const std::string theirs = testsupport::RunPython(
      "import sys\nx = int(sys.stdin.read())\nfor i in range(1000):\n  x = x * 16807 % 2147483647\n  print(x)\n",
      std::to_string(seed));
  EXPECT_EQ(ours.str(), theirs);
}

TEST_F(UIConnectTest, SitesAreCountedAndFoundInListOrder) {
  // Holds only if no site of an earlier test is still in the list.
  EXPECT_EQ(UIConnect::GetSiteCount(), 0u);
  EXPECT_EQ(UIConnect::GetSite(0), nullptr);
  Site b("b", URL("http://x/b"));
  Site c("c", URL("http://x/c"));
  Site a("a", URL("http://x/a"));
  ASSERT_EQ(UIConnect::GetSiteCount(), 3u);
  EXPECT_EQ(UIConnect::GetSite(0), &a);
  EXPECT_EQ(UIConnect::GetSite(1), &b);
  EXPECT_EQ(UIConnect::GetSite(2), &c);
  // An index equal to the count is answered with null.
  EXPECT_EQ(UIConnect::GetSite(UIConnect::GetSiteCount()), nullptr);
}

TEST_F(UIConnectTest, ARelevanceChangeMarksTheMessageOnceAndAlwaysForwards) {
  sitestest::TestSite site("s", "http://x/s");
  for (bool alreadyMarked : {false, true}) {
    sitestest::TestContentFile content(site.Get(), {"Patch"}, {42});
    MessageLocation& message = content.Location(0);
    if (alreadyMarked) message.SetUserNotify(true);
    // Cleared on each pass, since the pending report is the sign that this very call was
    // forwarded.
    ReportManager::The().ClearReportPending();
    UIConnect::LocationRelevant(message, true);
    EXPECT_EQ(message.GetFlags(), 0x40u) << alreadyMarked;
    EXPECT_TRUE(ReportManager::The().GetReportPending()) << alreadyMarked;  // the action manager was told
  }
  ReportManager::The().ClearReportPending();
}

TEST_F(UIConnectTest, ProgressAnswersFollowTheStopRequest) {
  // A stop request lasts for the whole process, so it is cleared before the first answers and
  // again for later tests.
  ControlManagerTestAccess::Restart();
  EXPECT_FALSE(UIConnect::ProgressActive());
  EXPECT_FALSE(UIConnect::ProgressGetStopped());
  ControlManager::The().SetStopRequest(stopreason::kServiceManagerStop);
  EXPECT_TRUE(UIConnect::ProgressGetStopped());
  ControlManagerTestAccess::Restart();
}

}  // namespace
