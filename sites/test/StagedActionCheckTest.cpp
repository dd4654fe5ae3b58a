// The staged check of an action-site gather: what the running action's
// content file in the new version means for the action and the gather.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ContentFileFixture.h"
#include "GatherManager.h"
#include "STDFileList.h"
#include "Site.h"
#include "TestSupport.h"

namespace {

// Plays the running action for GatherManager: it answers from its fields and records each request
// in calls, so a test can compare both the requests and their order.
struct ActionPort : GatherPort {
  bool ActionOfInterest(const Site& site, std::uint32_t& id, FileLocation& file) override {
    // Sites are compared by address, so only the very object the test set counts. On false, id and
    // file stay untouched.
    if (!hasAction || &site != actionSite) return false;
    id = actionId;
    file = content;
    return true;
  }
  bool IsActionOriginSite(const Site&) override { return origin; }
  void StopActiveAction() override { calls.push_back("stop"); }
  void GatherAfterAction() override { calls.push_back("gather after"); }
  void SetScanForHighPriorityActions() override { calls.push_back("scan"); }
  void SetProcessingAction() override { calls.push_back("processing"); }

  bool hasAction = true;
  const Site* actionSite = nullptr;
  // Matches the id in kHoldsAction5 and differs from the one in kHoldsAction6.
  std::uint32_t actionId = 5;
  FileLocation content;
  bool origin = true;
  std::vector<std::string> calls;
};

const char* const kHoldsAction5 =
    "Content-Type: multipart/digest; boundary=\"B\"\r\n\r\n--B\r\nx-remedon-id: 5\r\nContent-Type: text/plain\r\n\r\n"
    "body\r\n--B--\r\n";
// Differs from kHoldsAction5 in the id alone, so the file reads well but lacks the running action.
const char* const kHoldsAction6 =
    "Content-Type: multipart/digest; boundary=\"B\"\r\n\r\n--B\r\nx-remedon-id: 6\r\nContent-Type: text/plain\r\n\r\n"
    "body\r\n--B--\r\n";

TEST(StagedActionCheck, TheRunningActionsContentFileDecides) {
  struct Case {
    const char* what;
    bool actionSite, hasAction, listed, origin;
    const char* staged;  // the staged file's text; "dir": a folder there; null: none (unchanged)
    int code;
    std::vector<std::string> calls;
  };
  // For an action site, code 0 comes with "scan", after "stop" if the action has to end. Code 20
  // comes with "gather after" and leaves the action running. Code 21, for an unreadable file,
  // comes with no request at all.
  const Case cases[] = {
      {"not an action site", false, true, true, true, nullptr, 0, {}},
      {"no action of interest", true, false, true, true, nullptr, 0, {"scan"}},
      {"its file leaves the site", true, true, false, true, nullptr, 0, {"stop", "scan"}},
      {"its file unchanged, the action from this site", true, true, true, true, nullptr, 20, {"gather after"}},
      {"its file unchanged, the action from elsewhere", true, true, true, false, nullptr, 0, {"scan"}},
      {"the new file still holds it", true, true, true, true, kHoldsAction5, 20, {"gather after"}},
      {"the new file no longer holds it", true, true, true, true, kHoldsAction6, 0, {"stop", "scan"}},
      {"the new file cannot be read", true, true, true, true, "dir", 21, {}},
  };
  for (const Case& c : cases) {
    sitestest::TestSite site("actionsite", "http://relay.example/actionsite");
    site.Get().SetActionSite(c.actionSite);
    // The gather folder exists in each case, so an unchanged file is one missing from the folder,
    // not a missing folder.
    testsupport::RunCommand("mkdir -p '" + std::string(site.Get().GetGatherFolder().FullPathName()) + "'");
    const std::string contentPath = std::string(site.Get().GetFolder().FullPathName()) + "/content1";
    const std::string stagedPath = std::string(site.Get().GetGatherFolder().FullPathName()) + "/content1";
    // The null test comes first because a std::string must not be built from null. A folder at the
    // file's path makes reading fail whatever the user's rights.
    if (c.staged && std::string(c.staged) == "dir")
      testsupport::RunCommand("mkdir -p '" + stagedPath + "'");
    else if (c.staged)
      testsupport::WriteFile(stagedPath, c.staged);
    ActionPort port;
    port.actionSite = &site.Get();
    port.hasAction = c.hasAction;
    port.origin = c.origin;
    port.content = FileLocation(contentPath.c_str());
    STDFileList list;
    // The site's own version, so no "processing" request is expected here; the next test covers a
    // newer one.
    list.SetVersion(site.Get().GetVersion());
    if (c.listed)
      list.AddItem(STDFileItem(FileLocation(contentPath.c_str()), Stringy("content1"), Instant(), 10));
    // Keeps the list from being empty when content1 is left out, so that case means one file
    // leaving the site.
    list.AddItem(STDFileItem(FileLocation("/elsewhere/other"), Stringy("other"), Instant(), 10));
    GatherManager::port = &port;
    const TransportStatus status = GatherManager::CheckStagedDivadeVovo(list, site.Get());
    // The static pointer refers to a local port, so it is cleared before the port goes out of
    // scope.
    GatherManager::port = nullptr;
    EXPECT_EQ(static_cast<int>(status.GetCode()), c.code) << c.what;
    EXPECT_EQ(port.calls, c.calls) << c.what;
  }
}

TEST(StagedActionCheck, ANewActionSiteVersionTurnsEvaluationToTheActionSites) {
  sitestest::TestSite site("actionsite", "http://relay.example/actionsite");
  site.Get().SetActionSite(true);
  ActionPort port;
  port.hasAction = false;
  STDFileList list;
  list.SetVersion(site.Get().GetVersion() + 1);
  GatherManager::port = &port;
  EXPECT_TRUE(GatherManager::CheckStagedDivadeVovo(list, site.Get()).GetSuccess());
  GatherManager::port = nullptr;
  // The order counts: "processing" for the newer version comes before the scan.
  EXPECT_EQ(port.calls, (std::vector<std::string>{"processing", "scan"}));
}

}  // namespace
