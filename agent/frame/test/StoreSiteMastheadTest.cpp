// A site's stored masthead: the "Masthead" copy and its lower-case twin
// both hold the masthead last stored, whatever the folder held before.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "ClientMain.h"
#include "ContentFileFixture.h"
#include "FileItem.h"
#include "TestSupport.h"

namespace {

struct Before {
  const char* name;
  const char* masthead;   // the "Masthead" file's bytes, or null for none
  const char* alternate;  // the "masthead" file's bytes, or null for none
};

TEST(StoreSiteMasthead, BothCopiesHoldTheNewMasthead) {
  const Before cases[] = {
      {"fresh folder", nullptr, nullptr},
      {"both copies of an older masthead", "older masthead", "older masthead"},
      {"only the lower-case copy", nullptr, "older masthead"},
      {"only the upper-case copy", "older masthead", nullptr},
  };
  for (const Before& before : cases) {
    SCOPED_TRACE(before.name);
    sitestest::TestSite site("Corp", "http://relay.example/corp");
    const std::string local = site.Get().GetLocalFolder().FullPathName();
    mkdir(local.c_str(), 0777);
    FileItem folder;
    ASSERT_TRUE(folder.TryToGet(site.Get().GetLocalFolder()) && folder.IsDirectory());
    if (before.masthead) testsupport::WriteFile(local + "/Masthead", before.masthead);
    if (before.alternate) testsupport::WriteFile(local + "/masthead", before.alternate);
    testsupport::TempDir incoming;
    const std::string file = incoming.File("new.efm");
    testsupport::WriteFile(file, "the new masthead\r\n");

    StoreSiteMasthead(site.Get(), FileLocation(file.c_str()));

    EXPECT_EQ(testsupport::ReadFile(local + "/Masthead"), "the new masthead\r\n");
    EXPECT_EQ(testsupport::ReadFile(local + "/masthead"), "the new masthead\r\n");
    FileItem leftover;
    EXPECT_FALSE(leftover.TryToGet(FileLocation((local + "/Masthead.new").c_str())));
  }
}

}  // namespace
