#include "TemporaryFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>

#include "FileErrors.h"
#include "FileUtilities.h"
#include "StoragePath.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;

bool Exists(const FileLocation& location) {
  struct stat status;
  return ::lstat(location.FullPathName(), &status) == 0;
}

class TemporaryFileTest : public ::testing::Test {
protected:
  FileLocation Folder() const { return FileLocation(m_dir.Path().c_str()); }
  std::size_t Entries() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(m_dir.Path()), fs::directory_iterator()));
  }

  testsupport::TempDir m_dir;
};

TEST_F(TemporaryFileTest, ANewFileIsEmptyAndNamedTmpAndEightCapitals) {
  TemporaryFileLocation temporary(Folder());
  const FileLocation& location = temporary;
  EXPECT_EQ(std::string(FileUtilities::DirectoryName(location).FullPathName()), m_dir.Path());
  EXPECT_TRUE(std::regex_match(location.Name(), std::regex("tmp[A-Z]{8}"))) << location.Name();
  struct stat status;
  ASSERT_EQ(::lstat(location.FullPathName(), &status), 0);
  EXPECT_TRUE(S_ISREG(status.st_mode));
  EXPECT_EQ(status.st_size, 0);
}

TEST_F(TemporaryFileTest, EachFileHasANameOfItsOwn) {
  std::vector<std::unique_ptr<TemporaryFileLocation>> files;
  for (int i = 0; i < 50; ++i) files.push_back(std::make_unique<TemporaryFileLocation>(Folder()));
  EXPECT_EQ(Entries(), 50u);
  files.clear();
  EXPECT_EQ(Entries(), 0u);
}

TEST_F(TemporaryFileTest, TheLastCopyRemovesTheFile) {
  auto first = std::make_unique<TemporaryFileLocation>(Folder());
  FileLocation location = first->Location();
  auto second = std::make_unique<TemporaryFileLocation>(*first);
  auto third = std::make_unique<TemporaryFileLocation>(*second);
  EXPECT_EQ(second->Location(), location);
  first.reset();
  EXPECT_TRUE(Exists(location));
  third.reset();
  EXPECT_TRUE(Exists(location));
  second.reset();
  EXPECT_FALSE(Exists(location));
}

TEST_F(TemporaryFileTest, AssigningFromAnotherFileRemovesAnOnlyHoldersFile) {
  FileLocation a, b;
  {
    TemporaryFileLocation holderOfA(Folder());
    auto holderOfB = std::make_unique<TemporaryFileLocation>(Folder());
    a = holderOfA.Location();
    b = holderOfB->Location();
    holderOfA = *holderOfB;
    EXPECT_FALSE(Exists(a));
    EXPECT_EQ(holderOfA.Location(), b);
    holderOfB.reset();
    EXPECT_TRUE(Exists(b));
  }
  EXPECT_FALSE(Exists(b));
}

TEST_F(TemporaryFileTest, AssigningKeepsAFileOtherCopiesStillHold) {
  TemporaryFileLocation original(Folder());
  FileLocation a = original.Location();
  {
    TemporaryFileLocation copy(original);
    TemporaryFileLocation other(Folder());
    copy = other;
    EXPECT_TRUE(Exists(a));
    copy = copy;
    EXPECT_TRUE(Exists(other.Location()));
  }
  EXPECT_TRUE(Exists(a));
  EXPECT_EQ(Entries(), 1u);
}

TEST_F(TemporaryFileTest, SelfAssignmentChangesNothing) {
  TemporaryFileLocation only(Folder());
  TemporaryFileLocation& same = only;
  only = same;
  EXPECT_TRUE(Exists(only.Location()));
}

TEST_F(TemporaryFileTest, CreateLetsGoOfTheOldFileFirst) {
  auto holder = std::make_unique<TemporaryFileLocation>(Folder());
  FileLocation first = holder->Location();
  auto copy = std::make_unique<TemporaryFileLocation>(*holder);
  holder->Create(Folder());
  FileLocation second = holder->Location();
  EXPECT_NE(first, second);
  EXPECT_TRUE(Exists(first)) << "a copy still holds the old file";
  copy.reset();
  EXPECT_FALSE(Exists(first));
  EXPECT_TRUE(Exists(second));
  holder->Create(Folder());
  EXPECT_FALSE(Exists(second)) << "the only holder's old file goes";
  holder.reset();
  EXPECT_EQ(Entries(), 0u);
}

TEST_F(TemporaryFileTest, DeleteNeverThrows) {
  TemporaryFileLocation removedByHand(Folder());
  ASSERT_TRUE(fs::remove(removedByHand.Location().FullPathName()));
  EXPECT_NO_THROW(removedByHand.Delete());

  TemporaryFileLocation replacedByAFolder(Folder());
  std::string path = replacedByAFolder.Location().FullPathName();
  fs::remove(path);
  fs::create_directories(path + "/inside");
  EXPECT_NO_THROW(replacedByAFolder.Delete());
  EXPECT_TRUE(fs::exists(path + "/inside")) << "a folder with content is left behind";
  fs::remove_all(path);
}

TEST_F(TemporaryFileTest, AMissingFolderFailsTheConstructor) {
  FileLocation missing((m_dir.Path() + "/missing").c_str());
  EXPECT_THROW(TemporaryFileLocation{missing}, FileNotFoundError);
  EXPECT_EQ(Entries(), 0u);
}

TEST_F(TemporaryFileTest, TheDefaultFolderIsTheStorageTemporaryFolder) {
  StoragePath::ReleaseLocations();
  StoragePath::SetStorageLocation(Folder());
  {
    TemporaryFileLocation temporary;
    EXPECT_EQ(std::string(FileUtilities::DirectoryName(temporary).FullPathName()), m_dir.Path() + "/__KLDData");
    EXPECT_TRUE(Exists(temporary));
  }
  EXPECT_TRUE(fs::is_empty(m_dir.Path() + "/__KLDData"));
  StoragePath::ReleaseLocations();
  FileUtilities::SetDataLocation(FileLocation());
}

}  // namespace
