// The start-up's storage access check: a missing data folder is made, the
// files it tests are left as they were, and a storage that an unprivileged
// agent cannot search fails (checked in a child that drops to "nobody",
// since the tests run as root).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "AgentPlatform.h"
#include "StoragePath.h"
#include "TestSupport.h"

namespace {

constexpr uid_t kNobody = 65534;

class StorageCheckTest : public testing::Test {
protected:
  void SetUp() override {
    // The unprivileged child must reach the storage root.
    ASSERT_EQ(::chmod(m_folder.Path().c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(Root().c_str(), 0755), 0);
    StoragePath::ReleaseLocations();
    StoragePath::SetStorageLocation(FileLocation(Root().c_str()));
  }
  void TearDown() override {
    ::chmod(Root().c_str(), 0755);
    ::chmod((Root() + "/__KLDData").c_str(), 0755);
    StoragePath::ReleaseLocations();
  }

  std::string Root() const { return m_folder.File("root"); }
  std::string Tree() const { return testsupport::RunCommand("cd '" + Root() + "' && find . | sort").out; }

  // The check's answer as "nobody" would get it: 1 true, 0 false, -1 the
  // check threw.
  static int AsNobody() {
    const pid_t child = ::fork();
    if (child == 0) {
      if (::setresgid(kNobody, kNobody, kNobody) != 0 || ::setresuid(kNobody, kNobody, kNobody) != 0) ::_exit(3);
      int answer = 2;
      try {
        answer = HasMinimumSystemRequirements() ? 1 : 0;
      } catch (...) {
        answer = 4;
      }
      ::_exit(answer);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status)) return -2;
    const int code = WEXITSTATUS(status);
    return code == 4 ? -1 : code;
  }

  testsupport::TempDir m_folder;
};

TEST_F(StorageCheckTest, AMissingDataFolderIsMadeAndTheTestedFilesStayAsTheyWere) {
  ASSERT_TRUE(HasMinimumSystemRequirements());
  struct stat data {};
  ASSERT_EQ(::stat((Root() + "/__KLDData").c_str(), &data), 0);
  EXPECT_TRUE(S_ISDIR(data.st_mode));
  // Today's client log, absent, was made and removed again.
  EXPECT_EQ(testsupport::RunCommand("find '" + Root() + "' -name '*.log'").out, "");

  // A site with its data file, and one without: both pass, nothing changes.
  testsupport::RunCommand("mkdir -p '" + Root() + "/__KLDData/one/__Local' '" + Root() + "/__KLDData/two/__Local'");
  testsupport::WriteFile(Root() + "/__KLDData/one/__Local/SiteData", "site data bytes");
  const std::string before = Tree();
  EXPECT_TRUE(HasMinimumSystemRequirements());
  EXPECT_EQ(Tree(), before);
  EXPECT_EQ(testsupport::ReadFile(Root() + "/__KLDData/one/__Local/SiteData"), "site data bytes");
}

TEST_F(StorageCheckTest, AStorageTheAgentMayNotSearchFailsTheCheck) {
  ASSERT_TRUE(HasMinimumSystemRequirements());
  // Open to everyone, the storage passes for "nobody" too.
  ASSERT_EQ(testsupport::RunCommand("chmod -R a+rwx '" + Root() + "'").status, 0);
  EXPECT_EQ(AsNobody(), 1);
  ASSERT_EQ(testsupport::RunCommand("chmod -R go-w '" + Root() + "'").status, 0);
  // The data folder cannot be looked at: its parent is closed to others.
  ASSERT_EQ(::chmod(Root().c_str(), 0700), 0);
  EXPECT_EQ(AsNobody(), 0);
  // The data folder is seen but cannot be searched for the client log.
  ASSERT_EQ(::chmod(Root().c_str(), 0755), 0);
  ASSERT_EQ(::chmod((Root() + "/__KLDData").c_str(), 0700), 0);
  EXPECT_EQ(AsNobody(), 0);
}

}  // namespace
