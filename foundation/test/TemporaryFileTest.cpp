/*
 * Checks a holder that creates an empty file and removes it once no copy of the holder refers to
 * it. Every test gets a folder of its own and judges by what is on disk, asking for single paths
 * or counting the folder's entries, before and after holders are copied, assigned, reset or
 * deleted. The tests of name collisions swap the static function that draws names for one that
 * replays a list kept in two globals, and put the real one back afterwards.
 */
#include "TemporaryFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "FileErrors.h"
#include "FileUtilities.h"
#include "FileUtilitiesPL.h"
#include "StoragePath.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;

// lstat looks at the name itself, so a dangling link counts as existing. A failing call counts as
// absent, whatever its reason.
bool Exists(const FileLocation& location) {
  struct stat status;
  return ::lstat(location.FullPathName(), &status) == 0;
}

class TemporaryFileTest : public ::testing::Test {
protected:
  FileLocation Folder() const { return FileLocation(m_dir.Path().c_str()); }
  // Counts direct children only, including whatever the test itself planted there.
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
  // Two holders sharing a name would leave fewer than 50 entries, so the count alone proves the
  // names distinct.
  EXPECT_EQ(Entries(), 50u);
  files.clear();
  EXPECT_EQ(Entries(), 0u);
}

TEST_F(TemporaryFileTest, TheLastCopyRemovesTheFile) {
  auto first = std::make_unique<TemporaryFileLocation>(Folder());
  // Kept as a copy because the holder it comes from is destroyed before the last check.
  FileLocation location = first->Location();
  auto second = std::make_unique<TemporaryFileLocation>(*first);
  auto third = std::make_unique<TemporaryFileLocation>(*second);
  EXPECT_EQ(second->Location(), location);
  // The creator goes first and the newest copy next, so neither may remove the file by virtue of
  // its place in the chain.
  first.reset();
  EXPECT_TRUE(Exists(location));
  third.reset();
  EXPECT_TRUE(Exists(location));
  second.reset();
  EXPECT_FALSE(Exists(location));
}

TEST_F(TemporaryFileTest, AssigningFromAnotherFileRemovesAnOnlyHoldersFile) {
  // Declared outside the block so that the paths outlive both holders.
  FileLocation a, b;
  {
    TemporaryFileLocation holderOfA(Folder());
    auto holderOfB = std::make_unique<TemporaryFileLocation>(Folder());
    a = holderOfA.Location();
    b = holderOfB->Location();
    // File a loses its only holder here and goes at once, while b now has two, which is why
    // resetting holderOfB leaves it in place.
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
    // The file of other has two holders at this point, and assigning a holder to itself must not
    // drop either.
    copy = copy;
    EXPECT_TRUE(Exists(other.Location()));
  }
  EXPECT_TRUE(Exists(a));
  EXPECT_EQ(Entries(), 1u);
}

TEST_F(TemporaryFileTest, SelfAssignmentChangesNothing) {
  TemporaryFileLocation only(Folder());
  TemporaryFileLocation& same = only;
  // With a single holder, letting go of the old file before taking hold of the new one would
  // remove the very file that is kept.
  only = same;
  EXPECT_TRUE(Exists(only.Location()));
}

TEST_F(TemporaryFileTest, CreateLetsGoOfTheOldFileFirst) {
  auto holder = std::make_unique<TemporaryFileLocation>(Folder());
  FileLocation first = holder->Location();
  auto copy = std::make_unique<TemporaryFileLocation>(*holder);
  // Only this holder moves on to a new file; the copy goes on holding the first one alone.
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
  // A folder that is not empty can be removed neither by unlink nor by rmdir, so Delete meets a
  // real failure here and has to swallow it.
  fs::create_directories(path + "/inside");
  EXPECT_NO_THROW(replacedByAFolder.Delete());
  EXPECT_TRUE(fs::exists(path + "/inside")) << "a folder with content is left behind";
  fs::remove_all(path);
}

TEST_F(TemporaryFileTest, AMissingFolderFailsTheConstructor) {
  FileLocation missing((m_dir.Path() + "/missing").c_str());
  // The braces matter: with parentheses the statement would declare a variable called missing
  // instead of passing the location to the constructor.
  EXPECT_THROW(TemporaryFileLocation{missing}, FileNotFoundError);
  EXPECT_EQ(Entries(), 0u);
}

// Replays names in place of the random draw: each draw takes the next name
// of the list, the last one again and again.
std::vector<std::string> g_names;
int g_draws = 0;
// The folder argument is ignored, so the list must hold full paths. It must not be empty, since
// size() - 1 would wrap around. With two names, draws 0, 1 and 2 give entries 0, 1 and 1.
FileLocation ReplayedDraw(const FileLocation&) {
  const std::size_t next = std::min(static_cast<std::size_t>(g_draws), g_names.size() - 1);
  ++g_draws;
  return FileLocation(g_names[next].c_str());
}

class TemporaryFileDrawTest : public TemporaryFileTest {
protected:
  // g_names keeps its old content, so each test has to fill it before it creates a holder.
  void SetUp() override {
    g_draws = 0;
    TemporaryFileLocation::s_nameDraw = &ReplayedDraw;
  }
  // The pointer is static; left in place, it would feed replayed names to later tests in the same
  // process.
  void TearDown() override { TemporaryFileLocation::s_nameDraw = &FileUtilitiesPL::GetTemporaryFileLocation; }
};

TEST_F(TemporaryFileDrawTest, ANameTakenAfterTheDrawIsDrawnAgainAndWhatHoldsItIsNeverOpened) {
  struct Row {
    const char* what;
    std::function<void(const std::string& name)> plant;
    std::string content;  // of the taken name afterwards, read through a link
    std::string outside;  // of the link target afterwards
  };
  const std::string outside = m_dir.File("outside");
  // "<none>": nothing there (or a folder).
  auto Content = [](const std::string& path) {
    return fs::is_regular_file(path) ? testsupport::ReadFile(path) : std::string("<none>");
  };
  const Row rows[] = {
      {"a file", [](const std::string& name) { testsupport::WriteFile(name, "kept"); }, "kept", "<none>"},
      {"a link to a file",
       [&](const std::string& name) {
         testsupport::WriteFile(outside, "kept");
         fs::create_symlink(outside, name);
       },
       "kept", "kept"},
      {"a dangling link", [&](const std::string& name) { fs::create_symlink(outside, name); }, "<none>", "<none>"},
      {"a folder", [](const std::string& name) { fs::create_directory(name); }, "<none>", "<none>"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The row with a link to a file leaves its target behind, and the next row needs it gone for
    // its link to dangle. Removing a missing file is no error.
    fs::remove(outside);
    const std::string taken = m_dir.File("tmpTAKENNOW");
    const std::string free = m_dir.File("tmpFREENAME");
    row.plant(taken);
    // symlink_status reports the link and not its target, so a link replaced by a file would show
    // up as a changed type.
    const fs::file_status before = fs::symlink_status(taken);
    g_names = {taken, free};
    g_draws = 0;
    {
      TemporaryFileLocation temporary(Folder());
      EXPECT_EQ(std::string(temporary.Location().FullPathName()), free);
      // One draw for the taken name and one for the free name.
      EXPECT_EQ(g_draws, 2);
      EXPECT_EQ(fs::file_size(free), 0u);
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(free)));
    EXPECT_EQ(fs::symlink_status(taken).type(), before.type());
    EXPECT_EQ(Content(taken), row.content);
    EXPECT_EQ(Content(outside), row.outside) << "a link's target";
    fs::remove_all(taken);
  }
}

TEST_F(TemporaryFileDrawTest, DrawingStopsAfterItsLimit) {
  const std::string taken = m_dir.File("tmpALWAYSME");
  testsupport::WriteFile(taken, "kept");
  g_names = {taken};
  // The list has one entry, so each draw collides until the limit ends the attempts.
  EXPECT_THROW(TemporaryFileLocation{Folder()}, FileExistsError);
  EXPECT_EQ(g_draws, TemporaryFileLocation::cNameDraws);
  EXPECT_EQ(testsupport::ReadFile(taken), "kept");
  EXPECT_EQ(Entries(), 1u);
}

TEST_F(TemporaryFileDrawTest, AFailureOtherThanATakenNameIsNotDrawnAgain) {
  // The second name could be created without trouble, so a wrong retry would show as no exception
  // and a second draw.
  g_names = {m_dir.File("missing/tmpNOFOLDER"), m_dir.File("tmpNOTREACH")};
  EXPECT_THROW(TemporaryFileLocation{Folder()}, FileNotFoundError);
  EXPECT_EQ(g_draws, 1);
  EXPECT_EQ(Entries(), 0u);
}

TEST_F(TemporaryFileTest, TheDefaultFolderIsTheStorageTemporaryFolder) {
  // The storage locations are shared by the whole process, so they are released before this test's
  // folder is set and again at the end, lest later tests inherit it.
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
