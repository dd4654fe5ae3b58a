/*
 * Checks the file operations on a real disk: deleting, creating, copying, moving, measuring and
 * comparing, then the tree delete that is confined to a data folder, and last the portable layer
 * of helpers. Each test builds its own temporary folder, runs one operation and inspects names,
 * content, mode and modification time with direct system calls or with find, ls and python. Some
 * cases change state that belongs to the whole process, namely the umask, the current folder, the
 * registered data folder and the rename step, and must put it back for the tests that follow.
 * Links that lead outside a tree are planted in many cases, and a listing of the outside before
 * and after shows whether one was followed.
 */
#include "FileUtilities.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

#include "FileItem.h"
#include "TestSupport.h"

namespace {

using testsupport::ReadFile;
using testsupport::RunCommand;
using testsupport::RunPython;
using testsupport::TempDir;
using testsupport::WriteFile;

FileLocation L(const std::string& path) { return FileLocation(path.c_str()); }

// Uses lstat, so it asks about the name itself: a dangling link exists. With stat, the tests that
// expect such a link to stay or to go could not see it.
bool Exists(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0;
}

// Follows links, unlike Exists. The structure starts zeroed, so after a failed call, which is
// recorded as a test failure, the caller compares zeros and not random memory.
struct stat StatOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
  return status;
}

// Sets the access time as well, to whole seconds. Call it after the last write to the file, since
// a write sets a new modification time.
void SetModified(const std::string& path, time_t seconds) {
  struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimes(path.c_str(), times), 0);
}

void MakeFolder(const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path; }

// Every entry below a folder with its kind and link target, as find reports
// it, and the SHA-1 of every file's content.
std::string FindListing(const std::string& folder) {
  // Paths are printed relative to the folder and sorted, so the listings of two trees in different
  // places can be compared. The folder itself appears as an entry with an empty path, so even an
  // empty folder gives some output; that is why the check for an empty result below finds a folder
  // that could not be read.
  auto result = RunCommand("( (find '" + folder + "' -printf '%P %y %l\\n'; cd '" + folder +
                           "' && find . -type f -exec sha1sum {} +) | LC_ALL=C sort )");
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.out, "");
  return result.out;
}

// The mask can only be read by setting another one, so for a moment it is 0 and is then put back.
// A file created by another thread in between would get too wide a mode.
mode_t Umask() {
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

}  // namespace

struct FileUtilitiesTestAccess {
  // Returns a reference to the static pointer itself, so a test can save it and assign its own
  // function. The change holds for the whole process until the saved pointer is written back.
  static int (*&Rename())(const char*, const char*) { return FileUtilities::s_rename; }
};

namespace {

// Replaces MoveFile's rename step for one test with one that fails with a
// given errno, as rename does between two file systems (EXDEV), and counts
// its calls.
class FailingRename {
public:
  // The current pointer is saved before it is overwritten. The error and the counter are static
  // and start anew here, so two objects alive at once would share them.
  explicit FailingRename(int error) : m_saved(FileUtilitiesTestAccess::Rename()) {
    s_error = error;
    s_calls = 0;
    FileUtilitiesTestAccess::Rename() = &Fail;
  }
  // Restores the step in the destructor, so it comes back even when an assertion leaves the test
  // early or an exception passes through.
  ~FailingRename() { FileUtilitiesTestAccess::Rename() = m_saved; }
  FailingRename(const FailingRename&) = delete;
  FailingRename& operator=(const FailingRename&) = delete;

  int Calls() const { return s_calls; }

private:
  // Behaves as the system call does on failure: errno is set and -1 returned. A plain function
  // pointer carries no object, which is why the error and the counter have to be static.
  static int Fail(const char*, const char*) {
    ++s_calls;
    errno = s_error;
    return -1;
  }

  static int s_error;
  static int s_calls;
  int (*m_saved)(const char*, const char*);
};

int FailingRename::s_error = 0;
int FailingRename::s_calls = 0;

// ---------------------------------------------------------------------------
// Deleting and creating.

TEST(FileUtilitiesTest, DeleteFile) {
  TempDir dir;
  WriteFile(dir.File("f"), "x");
  DeleteFile(L(dir.File("f")));
  EXPECT_FALSE(Exists(dir.File("f")));
  // The file is gone by now, and deleting it again is an error; ForceNonexistence below accepts a
  // missing name. An empty location is treated as a missing file as well.
  EXPECT_THROW(DeleteFile(L(dir.File("f"))), FileNotFoundError);
  EXPECT_THROW(DeleteFile(FileLocation()), FileNotFoundError);
  EXPECT_THROW(DeleteFile(FileLocation("")), FileNotFoundError);
}

TEST(FileUtilitiesTest, ForceNonexistence) {
  TempDir dir;
  ForceNonexistence(L(dir.File("missing")));
  ASSERT_EQ(symlink(dir.File("nowhere").c_str(), dir.File("dangling").c_str()), 0);
  ForceNonexistence(L(dir.File("dangling")));
  EXPECT_TRUE(Exists(dir.File("dangling")));  // a dangling link has no readable status

  WriteFile(dir.File("f"), "x");
  ForceNonexistence(L(dir.File("f")));
  EXPECT_FALSE(Exists(dir.File("f")));

  MakeFolder(dir.File("empty"));
  ForceNonexistence(L(dir.File("empty")));
  EXPECT_FALSE(Exists(dir.File("empty")));

  // Only an empty folder is removed. One with content raises an error and keeps its content, so
  // the call cannot delete a tree by accident.
  MakeFolder(dir.File("full"));
  WriteFile(dir.File("full/f"), "x");
  EXPECT_THROW(ForceNonexistence(L(dir.File("full"))), FileIOError);
  EXPECT_TRUE(Exists(dir.File("full/f")));

  ASSERT_EQ(mkfifo(dir.File("pipe").c_str(), 0600), 0);
  ForceNonexistence(L(dir.File("pipe")));  // neither file nor folder: left alone
  EXPECT_TRUE(Exists(dir.File("pipe")));
}

TEST(FileUtilitiesTest, DeleteDirectory) {
  TempDir dir;
  MakeFolder(dir.File("empty"));
  MakeFolder(dir.File("full"));
  WriteFile(dir.File("full/f"), "x");
  WriteFile(dir.File("plain"), "x");
  // Four refusals, three classes: an empty location and a plain file count as no directory, a
  // missing path fails with FileItemError, and a full folder raises FileIOError. FileItemError
  // needs a handler of its own.
  EXPECT_THROW(DeleteDirectory(FileLocation()), DirectoryNotFoundError);
  EXPECT_THROW(DeleteDirectory(L(dir.File("missing"))), FileItemError);
  EXPECT_THROW(DeleteDirectory(L(dir.File("plain"))), DirectoryNotFoundError);
  EXPECT_THROW(DeleteDirectory(L(dir.File("full"))), FileIOError);
  DeleteDirectory(L(dir.File("empty")));
  EXPECT_FALSE(Exists(dir.File("empty")));
}

TEST(FileUtilitiesTest, CreateDirectory) {
  TempDir dir;
  CreateDirectory(L(dir.File("new")));
  struct stat status = StatOf(dir.File("new"));
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  // The new folder asks for all bits and the umask takes some away: with a mask of 022 the mode is
  // 0755.
  EXPECT_EQ(status.st_mode & 07777, 0777 & ~Umask());
  EXPECT_THROW(CreateDirectory(L(dir.File("new"))), FileExistsError);
  WriteFile(dir.File("plain"), "");
  EXPECT_THROW(CreateDirectory(L(dir.File("plain"))), FileExistsError);
  // Only the last part of a path is created; a missing parent is an error.
  EXPECT_THROW(CreateDirectory(L(dir.File("no/parent"))), FileNotFoundError);
  EXPECT_THROW(CreateDirectory(FileLocation()), DirectoryNotFoundError);
}

TEST(FileUtilitiesTest, NewFoldersTakeTheirModeFromTheUmask) {
  struct Row {
    mode_t umask;
    mode_t mode;
  };
  const Row rows[] = {{022, 0755}, {077, 0700}, {002, 0775}, {0, 0777}};
  // Sets the mask to 0 and keeps the old one for the end. The temporary folder of each round is
  // thus made under mask 0, and only the two calls being tested run under the row's mask: for 077
  // that leaves 0700.
  const mode_t old = umask(0);
  for (const Row& row : rows) {
    TempDir dir;
    umask(row.umask);
    CreateDirectory(L(dir.File("created")));
    ForceDirectoryExistence(L(dir.File("forced")));
    umask(0);
    EXPECT_EQ(StatOf(dir.File("created")).st_mode & 07777, row.mode) << std::oct << row.umask;
    EXPECT_EQ(StatOf(dir.File("forced")).st_mode & 07777, row.mode) << std::oct << row.umask;
  }
  umask(old);
}

TEST(FileUtilitiesTest, ForceDirectoryExistence) {
  TempDir dir;
  ForceDirectoryExistence(L(dir.File("new")));
  EXPECT_TRUE(S_ISDIR(StatOf(dir.File("new")).st_mode));
  WriteFile(dir.File("new/keep"), "x");
  // A second call on an existing folder succeeds and leaves its content alone. A plain file in
  // that place is a DirectoryNotFoundError here, where CreateDirectory reports FileExistsError.
  ForceDirectoryExistence(L(dir.File("new")));
  EXPECT_TRUE(Exists(dir.File("new/keep")));
  EXPECT_THROW(ForceDirectoryExistence(L(dir.File("no/parent"))), FileNotFoundError);
  EXPECT_THROW(ForceDirectoryExistence(L(dir.File("new/keep"))), DirectoryNotFoundError);
  EXPECT_THROW(ForceDirectoryExistence(FileLocation()), DirectoryNotFoundError);
}

// ---------------------------------------------------------------------------
// Copying and moving.

TEST(FileUtilitiesTest, CopyFileKeepsContentAndModificationTime) {
  TempDir dir;
  const std::string content = testsupport::RandomBytes(3 * 1048576 + 17, 7);  // several copy blocks
  WriteFile(dir.File("source"), content);
  // Mode 0600 differs from what a new file gets under a common umask, 0644 for 022, so a copied
  // mode would be noticed. The time is set after this, as the last step, because writing the
  // content would change it.
  ASSERT_EQ(chmod(dir.File("source").c_str(), 0600), 0);
  SetModified(dir.File("source"), 1000000000);

  CopyFile(L(dir.File("source")), L(dir.File("target")));
  EXPECT_EQ(ReadFile(dir.File("target")), content);
  struct stat target = StatOf(dir.File("target"));
  EXPECT_EQ(target.st_mtime, 1000000000);
  EXPECT_EQ(target.st_mode & 07777, 0666 & ~Umask());  // the source's mode is not copied

  WriteFile(dir.File("empty"), "");
  SetModified(dir.File("empty"), 86400);
  CopyFile(L(dir.File("empty")), L(dir.File("empty-copy")));
  EXPECT_EQ(ReadFile(dir.File("empty-copy")), "");
  EXPECT_EQ(StatOf(dir.File("empty-copy")).st_mtime, 86400);
}

TEST(FileUtilitiesTest, CopyFileRefusals) {
  TempDir dir;
  WriteFile(dir.File("source"), "new");
  WriteFile(dir.File("existing"), "old");
  SetModified(dir.File("existing"), 5000);
  // The refusal must come before the target is opened for writing, as neither its content nor its
  // time may change.
  EXPECT_THROW(CopyFile(L(dir.File("source")), L(dir.File("existing"))), FileExistsError);
  EXPECT_EQ(ReadFile(dir.File("existing")), "old");
  EXPECT_EQ(StatOf(dir.File("existing")).st_mtime, 5000);

  MakeFolder(dir.File("folder"));
  // A folder as the source counts as a file not found, while a missing source raises
  // FileItemError. In neither case may an empty target be left behind.
  EXPECT_THROW(CopyFile(L(dir.File("folder")), L(dir.File("t1"))), FileNotFoundError);
  EXPECT_THROW(CopyFile(L(dir.File("missing")), L(dir.File("t2"))), FileItemError);
  EXPECT_FALSE(Exists(dir.File("t1")));
  EXPECT_FALSE(Exists(dir.File("t2")));
}

TEST(FileUtilitiesTest, ForceCopyFileOverwrites) {
  TempDir dir;
  WriteFile(dir.File("source"), "new");
  SetModified(dir.File("source"), 123456);
  // The old content is longer than the new one, so a copy that wrote over it without cutting the
  // file would leave a tail behind.
  WriteFile(dir.File("existing"), "much longer old content");
  ForceCopyFile(L(dir.File("source")), L(dir.File("existing")));
  EXPECT_EQ(ReadFile(dir.File("existing")), "new");
  EXPECT_EQ(StatOf(dir.File("existing")).st_mtime, 123456);
  ForceCopyFile(L(dir.File("source")), L(dir.File("fresh")));
  EXPECT_EQ(ReadFile(dir.File("fresh")), "new");
}

TEST(FileUtilitiesTest, MoveFile) {
  TempDir dir;
  WriteFile(dir.File("a"), "a");
  WriteFile(dir.File("b"), "b");
  // This and the other failed moves below must leave "a" in place, as the successful move at the
  // end still needs it.
  EXPECT_THROW(MoveFile(L(dir.File("a")), L(dir.File("b"))), FileExistsError);
  EXPECT_EQ(ReadFile(dir.File("b")), "b");
  EXPECT_THROW(MoveFile(L(dir.File("a")), FileLocation()), FileMoveError);
  EXPECT_THROW(MoveFile(FileLocation(), L(dir.File("c"))), FileMoveError);
  EXPECT_THROW(MoveFile(L(dir.File("missing")), L(dir.File("c"))), FileItemError);
  MakeFolder(dir.File("folder"));
  EXPECT_THROW(MoveFile(L(dir.File("folder")), L(dir.File("c"))), FileNotFoundError);

  MoveFile(L(dir.File("a")), L(dir.File("c")));
  EXPECT_FALSE(Exists(dir.File("a")));
  EXPECT_EQ(ReadFile(dir.File("c")), "a");
}

TEST(FileUtilitiesTest, ForceMoveFile) {
  TempDir dir;
  WriteFile(dir.File("a"), "a");
  WriteFile(dir.File("b"), "b");
  ForceMoveFile(L(dir.File("a")), L(dir.File("b")));
  EXPECT_FALSE(Exists(dir.File("a")));
  EXPECT_EQ(ReadFile(dir.File("b")), "a");

  MakeFolder(dir.File("folder"));
  EXPECT_THROW(ForceMoveFile(L(dir.File("b")), L(dir.File("folder"))), DirectoryFoundError);
  // A missing source is a FileNotFoundError here, whereas MoveFile raises FileItemError for it.
  // "b" must survive both failures, since the next line moves it.
  EXPECT_THROW(ForceMoveFile(L(dir.File("missing")), L(dir.File("x"))), FileNotFoundError);
  ForceMoveFile(L(dir.File("b")), L(dir.File("fresh")));
  EXPECT_EQ(ReadFile(dir.File("fresh")), "a");
}

// What is at the name goes, never what a link there leads to.
TEST(FileUtilitiesTest, RemoveEntryRemovesTheNameItself) {
  struct Row {
    const char* name;
    const char* thrown;  // "" when it succeeds
    bool gone;           // the name is free afterwards
  } rows[] = {
      {"file", "", true},        {"link", "", true},       {"dangling", "", true}, {"linkedFolder", "", true},
      {"emptyFolder", "", true}, {"free", "", true},       {"fullFolder", "FileIOError", false},
      {"file/below", "DirectoryNotFoundError", true},
  };
  // Builds the whole set of entries anew for each row, because a row removes one of them. "free"
  // is a name nothing stands at, which is no error. "file/below" lies under a plain file, so it
  // fails, and yet no such name exists afterwards.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    WriteFile(dir.File("file"), "x");
    WriteFile(dir.File("target"), "kept");
    ASSERT_EQ(symlink(dir.File("target").c_str(), dir.File("link").c_str()), 0);
    ASSERT_EQ(symlink(dir.File("nowhere").c_str(), dir.File("dangling").c_str()), 0);
    MakeFolder(dir.File("emptyFolder"));
    MakeFolder(dir.File("fullFolder"));
    WriteFile(dir.File("fullFolder/inside"), "x");
    // The link leads to a folder with content. Removing it must succeed as for any link, while
    // removing that folder under its own name fails.
    ASSERT_EQ(symlink(dir.File("fullFolder").c_str(), dir.File("linkedFolder").c_str()), 0);
    std::string thrown;
    try {
      FileUtilities::RemoveEntry(L(dir.File(row.name)));
    } catch (const std::exception& error) {
      // The text of a type's name depends on the compiler and may carry more than the class name,
      // so the check below searches for the class name within it.
      thrown = typeid(error).name();
    }
    if (*row.thrown)
      EXPECT_NE(thrown.find(row.thrown), std::string::npos) << thrown;
    else
      EXPECT_EQ(thrown, "");
    EXPECT_EQ(Exists(dir.File(row.name)), !row.gone);
    // Nothing a link led to was touched.
    EXPECT_EQ(ReadFile(dir.File("target")), "kept");
    EXPECT_EQ(ReadFile(dir.File("fullFolder/inside")), "x");
  }
}

namespace {

// A rename that first records what the target held at that moment.
std::string targetAtRename;
// Opens the target through any link, so for a link it records what the link leads to. After that
// it does the real rename, so the move completes as usual. If nothing can be opened, a marker is
// stored, which would show a target deleted too early.
int WatchingRename(const char* from, const char* to) {
  std::ifstream in(to, std::ios::binary);
  targetAtRename = in ? std::string(std::istreambuf_iterator<char>(in), {}) : "(missing)";
  return ::rename(from, to);
}

}  // namespace

// The target is replaced by the rename itself: until then it holds the old
// file, so a crash at any moment leaves the old or the new one (a file, or a
// link whose target stays as it was).
TEST(FileUtilitiesTest, ForceMoveFileReplacesTheTargetInOneStep) {
  struct Row {
    const char* name;
    bool link;  // the target is a symbolic link to another file
  };
  for (const Row& row : {Row{"a file", false}, Row{"a link", true}}) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    WriteFile(dir.File("new"), "new");
    WriteFile(dir.File("linked"), "old");
    if (row.link) {
      ASSERT_EQ(symlink(dir.File("linked").c_str(), dir.File("target").c_str()), 0);
    } else {
      WriteFile(dir.File("target"), "old");
    }
    int (*saved)(const char*, const char*) = FileUtilitiesTestAccess::Rename();
    FileUtilitiesTestAccess::Rename() = &WatchingRename;
    // Cleared in each round, so the "old" of the first round cannot satisfy the second: if the
    // move never came to the rename step, the text would stay empty and the check fail.
    targetAtRename.clear();
    ForceMoveFile(L(dir.File("new")), L(dir.File("target")));
    FileUtilitiesTestAccess::Rename() = saved;
    EXPECT_EQ(targetAtRename, "old");
    EXPECT_EQ(ReadFile(dir.File("target")), "new");
    // For the link this shows that the rename replaced the link and did not write through it:
    // "target" now reads "new" while the file it led to still reads "old".
    EXPECT_EQ(ReadFile(dir.File("linked")), "old");
    EXPECT_FALSE(Exists(dir.File("new")));
  }
}

// Between file systems the file is copied (content, modification time, a
// fresh mode) and only then is the source deleted.
// A copy or a move onto the file itself, under its own name or through a
// link, leaves it whole.
TEST(FileUtilitiesTest, CopyAndMoveOntoTheSameFile) {
  enum class Op { Copy, ForceCopy, Move, ForceMove };
  struct Row {
    const char* name;
    Op op;
    const char* target;  // "a" itself, or a link to it
    const char* thrown;  // the exception's name, or "" for success
  };
  // A forced copy onto the same file is refused, since opening the target for writing would empty
  // the source. The check has to compare the files and not the paths, as a hard link has another
  // name and no link to follow. A forced move succeeds, because a rename between two names of one
  // file does nothing by the POSIX rules and leaves both.
  const Row rows[] = {
      {"copy", Op::Copy, "a", "FileExistsError"},
      {"forced copy", Op::ForceCopy, "a", "FileCopyError"},
      {"forced copy to a hard link", Op::ForceCopy, "hard", "FileCopyError"},
      {"forced copy to a symbolic link", Op::ForceCopy, "soft", "FileCopyError"},
      {"move", Op::Move, "a", "FileExistsError"},
      {"move to a hard link", Op::Move, "hard", "FileExistsError"},
      {"forced move", Op::ForceMove, "a", ""},
      {"forced move to a hard link", Op::ForceMove, "hard", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    const std::string content = testsupport::RandomBytes(5000, 3);
    WriteFile(dir.File("a"), content);
    SetModified(dir.File("a"), 777777);
    ASSERT_EQ(link(dir.File("a").c_str(), dir.File("hard").c_str()), 0);
    ASSERT_EQ(symlink(dir.File("a").c_str(), dir.File("soft").c_str()), 0);
    std::string thrown;
    try {
      const FileLocation source = L(dir.File("a"));
      const FileLocation target = L(dir.File(row.target));
      switch (row.op) {
        case Op::Copy: CopyFile(source, target); break;
        case Op::ForceCopy: ForceCopyFile(source, target); break;
        case Op::Move: MoveFile(source, target); break;
        case Op::ForceMove: ForceMoveFile(source, target); break;
      }
    } catch (const FileIOError& error) {
      thrown = error.what();
    }
    EXPECT_EQ(thrown, row.thrown);
    EXPECT_EQ(ReadFile(dir.File("a")), content);
    EXPECT_EQ(ReadFile(dir.File("hard")), content);
    // The time shows that the content was not written again, and the equal inode numbers below
    // show that neither name was replaced by a copy.
    EXPECT_EQ(StatOf(dir.File("a")).st_mtime, 777777);
    EXPECT_EQ(StatOf(dir.File("a")).st_ino, StatOf(dir.File("hard")).st_ino);
  }
}

TEST(FileUtilitiesTest, MoveAcrossFileSystems) {
  struct Row {
    const char* name;
    std::string content;
    bool replace;  // ForceMoveFile onto an existing file
  };
  const Row rows[] = {
      {"several copy blocks", testsupport::RandomBytes(3 * 1048576 + 17, 3), false},
      {"empty", "", false},
      {"replacing a file", "new content", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    const std::string source = dir.File("source");
    const std::string target = dir.File("target");
    WriteFile(source, row.content);
    ASSERT_EQ(chmod(source.c_str(), 0600), 0);
    SetModified(source, 777777);
    if (row.replace) WriteFile(target, "a much longer old content");

    // Installed only now, when the files are ready, and removed at the end of each round. EXDEV
    // makes the move fall back to copying, so the case needs no second file system.
    FailingRename crossDevice(EXDEV);
    if (row.replace) {
      ForceMoveFile(L(source), L(target));
    } else {
      MoveFile(L(source), L(target));
    }
    // One attempt and no more: the fallback must not go through the rename step again, where it
    // would fail the same way.
    EXPECT_EQ(crossDevice.Calls(), 1);
    EXPECT_FALSE(Exists(source));
    EXPECT_EQ(ReadFile(target), row.content);
    struct stat status = StatOf(target);
    EXPECT_EQ(status.st_mtime, 777777);
    EXPECT_EQ(status.st_mode & 07777, 0666 & ~Umask());
  }
}

// A failed rename other than EXDEV, or a failed copy, leaves the source.
TEST(FileUtilitiesTest, FailedMoveKeepsTheSource) {
  struct Row {
    int renameError;
    const char* target;  // below the temporary folder
    const char* thrown;
  };
  // The first row shows that only EXDEV leads to a copy: with EACCES the error is reported and no
  // target appears. In the second the copy itself fails because the target's folder is missing,
  // and the source must not be deleted after that.
  const Row rows[] = {
      {EACCES, "target", "FilePermissionError"},
      {EXDEV, "missing/target", "FileNotFoundError"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.target);
    TempDir dir;
    WriteFile(dir.File("source"), "content");
    FailingRename failing(row.renameError);
    std::string thrown = "(none)";
    try {
      MoveFile(L(dir.File("source")), L(dir.File(row.target)));
    } catch (const FileIOError& e) {
      thrown = e.what();
    }
    EXPECT_EQ(thrown, row.thrown);
    EXPECT_EQ(failing.Calls(), 1);
    EXPECT_EQ(ReadFile(dir.File("source")), "content");
    EXPECT_FALSE(Exists(dir.File(row.target)));
  }
}

// ---------------------------------------------------------------------------
// Sizes, modes and names.

TEST(FileUtilitiesTest, DiskUsageCountsOwnFilesInKibibytes) {
  TempDir dir;
  WriteFile(dir.File("a"), std::string(1000, 'a'));
  WriteFile(dir.File("b"), std::string(1100, 'b'));
  MakeFolder(dir.File("sub"));
  WriteFile(dir.File("sub/big"), std::string(100000, 'c'));
  // The bytes are added up before the division: 1000 + 1100 = 2100, and 2100 / 1024 rounds down to
  // 2. Rounding each file down would give 0 + 1 = 1, and rounding each up 1 + 2 = 3. The file in
  // the subfolder would add about 97 more, so it is clearly not counted.
  EXPECT_EQ(DiskUsage(L(dir.Path())), 2u);
  EXPECT_EQ(DiskUsage(L(dir.File("missing"))), 0u);
  EXPECT_EQ(DiskUsage(FileLocation()), 0u);
}

// The same count made by python: the sizes of the entries that are files
// (following links, as a status read does), summed and divided by 1024.
TEST(FileUtilitiesTest, DiskUsageAgreesWithPython) {
  TempDir dir;
  TempDir outside;
  for (int i = 0; i < 40; ++i) {
    WriteFile(dir.File("f" + std::to_string(i)), std::string(static_cast<std::size_t>(i) * 997 + 13, 'x'));
  }
  MakeFolder(dir.File("sub"));
  WriteFile(dir.File("sub/inner"), std::string(50000, 'y'));
  WriteFile(outside.File("linked"), std::string(3333, 'z'));
  // A link to a file counts with the size of its target, 3333 bytes, although that file lies
  // outside the folder. The dangling link counts for nothing and must not raise an error.
  ASSERT_EQ(symlink(outside.File("linked").c_str(), dir.File("link").c_str()), 0);
  ASSERT_EQ(symlink(dir.File("nowhere").c_str(), dir.File("dangling").c_str()), 0);
  int descriptor = open(dir.File("sparse").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  ASSERT_GE(descriptor, 0);
  // Extending the file this way writes no data, so 6 GiB take hardly any space on a file system
  // with sparse files. Where this is refused the file is removed, and both counts do without it.
  bool sparse = ftruncate(descriptor, static_cast<off_t>(6ull << 30)) == 0;  // past 32 bits
  close(descriptor);
  if (!sparse) unlink(dir.File("sparse").c_str());

  std::string expected = RunPython(
      "import os, sys\n"
      "print(sum(e.stat().st_size for e in os.scandir(sys.stdin.read()) if e.is_file()) // 1024)\n",
      dir.Path());
  EXPECT_EQ(std::to_string(DiskUsage(L(dir.Path()))) + "\n", expected);
}

TEST(FileUtilitiesTest, DiskUsageRefusesACountPastThirtyTwoBits) {
  TempDir dir;
  int descriptor = open(dir.File("huge").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  ASSERT_GE(descriptor, 0);
  // 2^42 bytes divided by 1024 are 2^32, one more than 32 bits hold. With one byte less, as set
  // below, the division rounds down to 2^32 - 1, the largest count that fits.
  bool sparse = ftruncate(descriptor, static_cast<off_t>(1ull << 42)) == 0;  // 2^32 KiB
  close(descriptor);
  if (!sparse) GTEST_SKIP() << "the temporary file system refuses a sparse 4 TiB file";
  EXPECT_THROW(DiskUsage(L(dir.Path())), FileSizeOverflow);
  ASSERT_EQ(truncate(dir.File("huge").c_str(), static_cast<off_t>((1ull << 42) - 1)), 0);
  EXPECT_EQ(DiskUsage(L(dir.Path())), 0xFFFFFFFFu);
}

TEST(FileUtilitiesTest, SetFileReadOnly) {
  TempDir dir;
  std::string path = dir.File("f");
  WriteFile(path, "x");
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  // A fixed mask makes the modes below independent of the caller's. Read-only clears the write
  // bits, 0644 to 0444; the way back adds 0222 less the mask 022, which is 0200, and gives 0644
  // again.
  mode_t old = umask(022);
  EXPECT_TRUE(SetFileReadOnly(L(path), true));
  EXPECT_EQ(StatOf(path).st_mode & 07777, 0444u);
  EXPECT_FALSE(SetFileReadOnly(L(path), false));
  EXPECT_EQ(StatOf(path).st_mode & 07777, 0644u);
  umask(077);
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  SetFileReadOnly(L(path), false);
  EXPECT_EQ(StatOf(path).st_mode & 07777, 0644u);  // 0222 less 077 adds only the owner's bit
  EXPECT_EQ(Umask(), 077u);                        // read, not changed
  umask(old);
  // An empty location returns false without an error, while a path that names nothing throws.
  EXPECT_FALSE(SetFileReadOnly(FileLocation(), true));
  EXPECT_THROW(SetFileReadOnly(L(dir.File("missing")), true), FileNotFoundError);
}

TEST(FileUtilitiesTest, DirectoryName) {
  struct Row {
    const char* path;
    const char* folder;
  };
  // Works on the text alone, as none of these paths need exist: it cuts at the last slash. "/x"
  // therefore gives an empty folder and not "/", the same result as a bare name.
  const Row rows[] = {
      {"/var/x/y", "/var/x"}, {"/x", ""}, {"name", ""}, {"", ""}, {"a/b", "a"},
  };
  for (const Row& row : rows) {
    EXPECT_STREQ(DirectoryName(FileLocation(row.path)).FullPathName(), row.folder) << row.path;
  }
}

TEST(FileUtilitiesTest, SameFileContent) {
  TempDir dir;
  std::string bytes = testsupport::RandomBytes(5000, 11);
  WriteFile(dir.File("a"), bytes);
  WriteFile(dir.File("b"), bytes);
  std::string changed = bytes;
  // Flips one bit in the last byte, so the sizes agree and the first 4999 bytes are equal; only a
  // comparison that reads to the end sees the difference. "short" is the opposite case, a true
  // beginning of "a" that lacks one byte.
  changed.back() = static_cast<char>(changed.back() ^ 1);
  WriteFile(dir.File("c"), changed);
  WriteFile(dir.File("short"), bytes.substr(0, 4999));
  WriteFile(dir.File("e1"), "");
  WriteFile(dir.File("e2"), "");
  // Two missing files count as equal, while one missing file differs from any that exists. A
  // result of true is therefore no proof that the files exist.
  EXPECT_TRUE(FileUtilities::SameFileContent(L(dir.File("m1")), L(dir.File("m2"))));
  EXPECT_FALSE(FileUtilities::SameFileContent(L(dir.File("a")), L(dir.File("m2"))));
  EXPECT_FALSE(FileUtilities::SameFileContent(L(dir.File("m1")), L(dir.File("a"))));
  EXPECT_TRUE(FileUtilities::SameFileContent(L(dir.File("a")), L(dir.File("b"))));
  EXPECT_FALSE(FileUtilities::SameFileContent(L(dir.File("a")), L(dir.File("c"))));
  EXPECT_FALSE(FileUtilities::SameFileContent(L(dir.File("a")), L(dir.File("short"))));
  EXPECT_TRUE(FileUtilities::SameFileContent(L(dir.File("e1")), L(dir.File("e2"))));
}

TEST(FileUtilitiesTest, ThrowErrorUsesTheCommonTable) {
  FileUtilities::ThrowError(0);
  EXPECT_THROW(FileUtilities::ThrowError(ENOENT), FileNotFoundError);
  EXPECT_THROW(FileUtilities::ThrowError(EACCES), FilePermissionError);
  EXPECT_THROW(FileUtilities::ThrowError(ENOTDIR), DirectoryNotFoundError);
  // Written out because EXPECT_THROW with FileIOError would accept a subclass too. The handler for
  // the subclass has to stand first, or the base handler would take its exception as well.
  try {
    FileUtilities::ThrowError(EEXIST);
    FAIL();
  } catch (const FileExistsError&) {
    FAIL() << "EEXIST is not mapped by the common table";
  } catch (const FileIOError&) {
  }
}

// ---------------------------------------------------------------------------
// The guarded tree delete.

class GuardedDeleteTest : public ::testing::Test {
protected:
  void SetUp() override {
    m_data = m_root.File("__KLDData");
    MakeFolder(m_data);
    // Registers the folder below which the tree delete may work. The registration is static, so it
    // reaches beyond this fixture until TearDown clears it.
    FileUtilities::SetDataLocation(L(m_data));
    // Something that must survive every test: a folder and a file outside.
    MakeFolder(m_outside.File("victim"));
    WriteFile(m_outside.File("victim/precious"), "precious");
    MakeFolder(m_outside.File("victim/deeper"));
    WriteFile(m_outside.File("victim/deeper/more"), "more");
    WriteFile(m_outside.File("victimfile"), "file");
    // Taken last, when everything outside is in place; a test that adds something there must
    // remove it before TearDown.
    m_outsideBefore = FindListing(m_outside.Path());
  }
  void TearDown() override {
    // This check records a failure without leaving the function, so the registration below is
    // cleared even when the listings differ.
    EXPECT_EQ(FindListing(m_outside.Path()), m_outsideBefore) << "something outside the data folder changed";
    FileUtilities::SetDataLocation(FileLocation());
  }

  // site/a with files, subfolders and an empty folder.
  std::string MakeSiteTree(const std::string& site) {
    // Returns the site folder and not its subfolder "a", so a test can put neighbours beside the
    // tree it deletes. The site folder must not exist yet.
    std::string top = m_data + "/" + site;
    MakeFolder(top);
    MakeFolder(top + "/a");
    WriteFile(top + "/a/one", "1");
    WriteFile(top + "/a/two.log", "22");
    MakeFolder(top + "/a/sub");
    WriteFile(top + "/a/sub/three", "333");
    MakeFolder(top + "/a/sub/empty");
    return top;
  }

  TempDir m_root;
  TempDir m_outside;
  std::string m_data;
  std::string m_outsideBefore;
};

TEST_F(GuardedDeleteTest, RemovesTheTreeBelowTheDataFolder) {
  std::string site = MakeSiteTree("site");
  WriteFile(site + "/keep", "k");
  DeleteBelowDataDirectoryTree(L(site + "/a"));
  EXPECT_FALSE(Exists(site + "/a"));
  EXPECT_TRUE(Exists(site + "/keep"));
}

TEST_F(GuardedDeleteTest, WordMatchesIgnoringCase) {
  TempDir root;
  std::string data = root.File("__kldDATA");
  MakeFolder(data);
  // Replaces the registration made in SetUp, since a path must lie below the registered folder in
  // addition to holding the word.
  FileUtilities::SetDataLocation(L(data));
  MakeFolder(data + "/site");
  MakeFolder(data + "/site/a");
  WriteFile(data + "/site/a/f", "x");
  DeleteBelowDataDirectoryTree(L(data + "/site/a"));
  EXPECT_FALSE(Exists(data + "/site/a"));
}

TEST_F(GuardedDeleteTest, RefusesPathsWithoutTheWord) {
  MakeFolder(m_root.File("other"));
  WriteFile(m_root.File("other/f"), "x");
  // The listing covers the whole root, so the refusals are shown to delete nothing at all, not
  // just to throw.
  std::string before = FindListing(m_root.Path());
  EXPECT_THROW(DeleteBelowDataDirectoryTree(L(m_root.File("other"))), DirectoryNotFoundError);
  EXPECT_THROW(DeleteBelowDataDirectoryTree(FileLocation()), DirectoryNotFoundError);
  EXPECT_THROW(DeleteBelowDataDirectoryTree(L(m_outside.File("victim"))), DirectoryNotFoundError);
  EXPECT_EQ(FindListing(m_root.Path()), before);
}

TEST_F(GuardedDeleteTest, RefusesDotDotBeforeLookingAtTheDisk) {
  // Missing paths are no error once the checks pass, so a throw here shows
  // the refusal came first.
  EXPECT_THROW(DeleteBelowDataDirectoryTree(L(m_data + "/missing/../x")), DirectoryNotFoundError);
  // Two dots are refused anywhere in the path, even inside a name such as "a..b" that does not
  // lead upwards. Callers cannot delete a folder with such a name.
  EXPECT_THROW(DeleteBelowDataDirectoryTree(L(m_data + "/a..b")), DirectoryNotFoundError);
  DeleteBelowDataDirectoryTree(L(m_data + "/missing"));
}

TEST_F(GuardedDeleteTest, RefusesTheWordOutsideTheDataFolder) {
  // The path holds the right word but lies outside the registered folder, so it passes the test of
  // the text and has to fail the test of the place.
  std::string impostor = m_outside.File("__KLDData");
  MakeFolder(impostor);
  WriteFile(impostor + "/f", "x");
  MakeFolder(impostor + "/site");
  EXPECT_THROW(DeleteBelowDataDirectoryTree(L(impostor + "/site")), DirectoryNotFoundError);
  EXPECT_TRUE(Exists(impostor + "/site"));
  // The data folder itself is not below itself.
  EXPECT_THROW(DeleteBelowDataDirectoryTree(L(m_data)), DirectoryNotFoundError);
  EXPECT_TRUE(Exists(m_data));
  // Needed before TearDown, whose comparison of the outside folder would otherwise fail because of
  // this extra folder.
  RunCommand("rm -rf '" + impostor + "'");
}

TEST_F(GuardedDeleteTest, RefusesEverythingWithoutARegisteredDataFolder) {
  std::string site = MakeSiteTree("site");
  // An empty location clears the registration. The path below is one the first test deletes
  // without trouble, so the refusal comes from the missing registration alone.
  FileUtilities::SetDataLocation(FileLocation());
  EXPECT_THROW(DeleteBelowDataDirectoryTree(L(site + "/a")), DirectoryNotFoundError);
  EXPECT_TRUE(Exists(site + "/a/sub/three"));
}

TEST_F(GuardedDeleteTest, PlantedLinksAreRemovedNotFollowed) {
  std::string site = MakeSiteTree("site");
  ASSERT_EQ(symlink(m_outside.File("victim").c_str(), (site + "/a/folderlink").c_str()), 0);
  ASSERT_EQ(symlink(m_outside.File("victimfile").c_str(), (site + "/a/sub/filelink").c_str()), 0);
  ASSERT_EQ(symlink(m_outside.File("nowhere").c_str(), (site + "/a/dangling").c_str()), 0);
  // The tree now holds links to a folder, a file, nothing and the root folder, at two depths. Each
  // must be removed as a name, without entering what it leads to.
  ASSERT_EQ(symlink("/", (site + "/a/sub/root").c_str()), 0);
  DeleteBelowDataDirectoryTree(L(site + "/a"));
  EXPECT_FALSE(Exists(site + "/a"));
  // TearDown compares the outside listing with the one taken before.
}

TEST_F(GuardedDeleteTest, RefusesALinkAsTheLocationOrOnTheWay) {
  ASSERT_EQ(symlink(m_outside.File("victim").c_str(), (m_data + "/linksite").c_str()), 0);
  EXPECT_THROW(DeleteBelowDataDirectoryTree(L(m_data + "/linksite")), DirectoryNotFoundError);
  // Here the last part is a real folder, but the way to it passes through a link that leaves the
  // data folder. Checking only the last part for a link would let this path through.
  EXPECT_THROW(DeleteBelowDataDirectoryTree(L(m_data + "/linksite/deeper")), DirectoryNotFoundError);
  EXPECT_TRUE(Exists(m_data + "/linksite"));
}

// Even a link that leads to a folder inside the data folder is not taken as
// the location: the link and its target stay.
TEST_F(GuardedDeleteTest, RefusesALinkToAFolderInsideTheDataFolder) {
  std::string site = MakeSiteTree("site");
  ASSERT_EQ(symlink((site + "/a").c_str(), (m_data + "/linked").c_str()), 0);
  const std::string before = FindListing(site);
  EXPECT_THROW(DeleteBelowDataDirectoryTree(L(m_data + "/linked")), DirectoryNotFoundError);
  EXPECT_TRUE(Exists(m_data + "/linked"));
  EXPECT_EQ(FindListing(site), before);
}

TEST_F(GuardedDeleteTest, FollowsALinkThatStaysInsideTheDataFolder) {
  std::string site = MakeSiteTree("site");
  ASSERT_EQ(symlink(site.c_str(), (m_data + "/alias").c_str()), 0);
  // A link on the way is accepted if the path it resolves to is still below the data folder. The
  // last part, "a", is a real folder, which sets this apart from the case above, where the link
  // itself is the location.
  DeleteBelowDataDirectoryTree(L(m_data + "/alias/a"));
  EXPECT_FALSE(Exists(site + "/a"));
  EXPECT_TRUE(Exists(m_data + "/alias"));
}

TEST_F(GuardedDeleteTest, FileOrOtherKindIsRefused) {
  std::string site = MakeSiteTree("site");
  EXPECT_THROW(DeleteBelowDataDirectoryTree(L(site + "/a/one")), DirectoryNotFoundError);
  EXPECT_TRUE(Exists(site + "/a/one"));
  ASSERT_EQ(mkfifo((site + "/a/sub/pipe").c_str(), 0600), 0);
  // One pipe deep inside makes the whole delete fail. The test checks that the pipe stays but not
  // what became of the entries beside it, so callers should not count on an untouched tree after
  // this error.
  EXPECT_THROW(DeleteBelowDataDirectoryTree(L(site + "/a")), DirectoryNotFoundError);
  EXPECT_TRUE(Exists(site + "/a/sub/pipe"));
}

TEST_F(GuardedDeleteTest, OwnWord) {
  std::string jobs = m_data + "/__Jobs";
  MakeFolder(jobs);
  MakeFolder(jobs + "/17");
  WriteFile(jobs + "/17/part", "x");
  // The second argument replaces the usual word: the path holds "__KLDData" and lies below the
  // registered folder, yet it is refused. The own word ignores case too, as "__jobs" fits
  // "__Jobs".
  EXPECT_THROW(DeleteBelowDataDirectoryTree(L(jobs + "/17"), "__Elsewhere"), DirectoryNotFoundError);
  DeleteBelowDataDirectoryTree(L(jobs + "/17"), "__jobs");
  EXPECT_FALSE(Exists(jobs + "/17"));
}

// ---------------------------------------------------------------------------
// The portable layer.

TEST(FileUtilitiesPLTest, RecursivelyDeleteDirectoryDoesNotFollowLinks) {
  TempDir dir;
  TempDir outside;
  MakeFolder(outside.File("victim"));
  WriteFile(outside.File("victim/precious"), "p");
  WriteFile(outside.File("file"), "f");
  std::string before = FindListing(outside.Path());

  std::string tree = dir.File("tree");
  MakeFolder(tree);
  MakeFolder(tree + "/sub");
  WriteFile(tree + "/sub/f", "x");
  WriteFile(tree + "/g", "y");
  ASSERT_EQ(symlink(outside.File("victim").c_str(), (tree + "/sub/folderlink").c_str()), 0);
  ASSERT_EQ(symlink(outside.File("file").c_str(), (tree + "/filelink").c_str()), 0);
  ASSERT_EQ(symlink(outside.File("nowhere").c_str(), (tree + "/dangling").c_str()), 0);
  // No data folder is registered and the path needs no special word: this function has none of the
  // guards tested above and deletes any folder it is given. Only the rule about links is the same.
  FileUtilitiesPL::RecursivelyDeleteDirectory(L(tree));
  EXPECT_FALSE(Exists(tree));
  EXPECT_EQ(FindListing(outside.Path()), before);
}

// Plain files but the kept ones go, links go themselves; a link in the
// folder's place goes too, and nothing it names is touched.
TEST(FileUtilitiesPLTest, RemovePlainFilesNeverFollowsALink) {
  TempDir dir;
  TempDir outside;
  WriteFile(outside.File("file"), "f");
  WriteFile(outside.File("named"), "n");
  const std::string before = FindListing(outside.Path());
  MakeFolder(dir.File("folder"));
  MakeFolder(dir.File("folder/sub"));
  WriteFile(dir.File("folder/kept"), "k");
  WriteFile(dir.File("folder/gone"), "g");
  // Its name satisfies the keep function, yet the link must go: the function is asked to save
  // plain files, not links. The listing below therefore shows just "kept" and the subfolder.
  ASSERT_EQ(symlink(outside.File("file").c_str(), dir.File("folder/kept-link").c_str()), 0);
  ASSERT_EQ(symlink(outside.Path().c_str(), dir.File("folder/folder-link").c_str()), 0);
  ASSERT_EQ(symlink(outside.Path().c_str(), dir.File("linked").c_str()), 0);
  const auto keep = [](const char* name) { return std::string(name).rfind("kept", 0) == 0; };
  FileUtilitiesPL::RemovePlainFiles(L(dir.File("folder")), keep);
  EXPECT_EQ(RunCommand("ls -1A '" + dir.File("folder") + "'").out, "kept\nsub\n");
  // An empty keep function keeps nothing. The location itself is a link here, so only the link is
  // removed and the files of the folder it leads to stay.
  FileUtilitiesPL::RemovePlainFiles(L(dir.File("linked")), {});
  EXPECT_FALSE(Exists(dir.File("linked")));
  FileUtilitiesPL::RemovePlainFiles(L(dir.File("missing")), {});
  EXPECT_EQ(FindListing(outside.Path()), before);

  // A folder of the agent's own, redirected by a link: the link goes and a
  // real folder is made.
  ASSERT_EQ(symlink(outside.Path().c_str(), dir.File("own").c_str()), 0);
  FileUtilities::ForceRealDirectoryExistence(L(dir.File("own")));
  struct stat status;
  // Must be lstat: stat would follow a link that was left in place and report a folder just the
  // same.
  ASSERT_EQ(lstat(dir.File("own").c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  EXPECT_EQ(FindListing(outside.Path()), before);
}

TEST(FileUtilitiesPLTest, MakeDirectoryEmptyLeavesOtherKinds) {
  TempDir dir;
  MakeFolder(dir.File("sub"));
  WriteFile(dir.File("sub/f"), "x");
  WriteFile(dir.File("g"), "y");
  ASSERT_EQ(mkfifo(dir.File("pipe").c_str(), 0600), 0);
  FileUtilitiesPL::MakeDirectoryEmpty(L(dir.Path()));
  EXPECT_EQ(RunCommand("ls -1A '" + dir.Path() + "'").out, "pipe\n");
  // The pipe is left behind, so the folder is not empty and cannot be removed. The recursive
  // delete reports that as an error, whereas emptying the folder passes over it in silence.
  EXPECT_THROW(FileUtilitiesPL::RecursivelyDeleteDirectory(L(dir.Path())), FileIOError);
  FileUtilitiesPL::MakeDirectoryEmpty(L(dir.File("missing")));
}

TEST(FileUtilitiesPLTest, RecursivelyCopyDirectoryContents) {
  TempDir dir;
  std::string source = dir.File("source");
  MakeFolder(source);
  MakeFolder(source + "/sub");
  MakeFolder(source + "/sub/deeper");
  WriteFile(source + "/a", "a");
  WriteFile(source + "/sub/b", "bb");
  WriteFile(source + "/sub/deeper/c", testsupport::RandomBytes(5000, 5));
  SetModified(source + "/sub/b", 424242);
  MakeFolder(dir.File("target"));
  FileUtilitiesPL::RecursivelyCopyDirectoryContents(L(source), L(dir.File("target")));
  // The listings hold relative paths and content sums, so equality means the same tree with the
  // same content. They say nothing of times, which is why one is checked separately.
  EXPECT_EQ(FindListing(dir.File("target")), FindListing(source));
  EXPECT_EQ(ReadFile(dir.File("target/sub/deeper/c")), ReadFile(source + "/sub/deeper/c"));
  EXPECT_EQ(StatOf(dir.File("target/sub/b")).st_mtime, 424242);

  MakeFolder(dir.File("again"));
  MakeFolder(dir.File("again/sub"));
  // "sub" exists in the target already, so the copy is refused: the function does not merge two
  // trees.
  EXPECT_THROW(FileUtilitiesPL::RecursivelyCopyDirectoryContents(L(source), L(dir.File("again"))),
               FileExistsError);
}

TEST(FileUtilitiesPLTest, Folders) {
  TempDir dir;
  WriteFile(dir.File("f"), "x");
  MakeFolder(dir.File("sub"));
  EXPECT_STREQ(FileUtilitiesPL::GetParentDirectory(L(dir.File("f"))).FullPathName(), dir.Path().c_str());
  EXPECT_STREQ(FileUtilitiesPL::GetParentDirectory(L(dir.File("sub"))).FullPathName(), dir.Path().c_str());
  // The path must exist, as its status is read; DirectoryName gives a parent for any text.
  EXPECT_THROW(FileUtilitiesPL::GetParentDirectory(L(dir.File("missing"))), FileItemError);

  // An absolute name is returned as it is and the folder is ignored; only a relative one is joined
  // to the folder.
  EXPECT_STREQ(FileUtilitiesPL::GetNamedFileAtLocation(Stringy("/abs/name"), L(dir.Path())).FullPathName(),
               "/abs/name");
  EXPECT_STREQ(FileUtilitiesPL::GetNamedFileAtLocation(Stringy("rel"), L(dir.Path())).FullPathName(),
               dir.File("rel").c_str());

  // The current folder belongs to the whole process, so it is kept here and set again in the last
  // line, before the temporary folder goes away.
  FileLocation original = FileUtilitiesPL::GetCurrentDirectory();
  ASSERT_STRNE(original.FullPathName(), "");
  EXPECT_TRUE(FileUtilitiesPL::SetCurrentDirectory(L(dir.File("sub"))));
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // The system reports the current folder with links resolved, so this comparison expects a
  // temporary folder whose own path contains none.
  EXPECT_EQ(std::string(cwd), dir.File("sub"));
  EXPECT_STREQ(FileUtilitiesPL::GetCurrentDirectory().FullPathName(), dir.File("sub").c_str());
  EXPECT_FALSE(FileUtilitiesPL::SetCurrentDirectory(L(dir.File("missing"))));
  EXPECT_TRUE(FileUtilitiesPL::SetCurrentDirectory(original));
}

TEST(FileUtilitiesPLTest, TemporaryNames) {
  TempDir dir;
  const std::regex form("tmp[A-Z]{8}");
  std::set<std::string> seen;
  for (int i = 0; i < 300; ++i) {
    FileLocation location = FileUtilitiesPL::GetTemporaryFileLocation(L(dir.Path()));
    std::string path = location.FullPathName();
    ASSERT_EQ(path.substr(0, dir.Path().size() + 1), dir.Path() + "/");
    std::string name = path.substr(dir.Path().size() + 1);
    EXPECT_TRUE(std::regex_match(name, form)) << name;
    EXPECT_FALSE(Exists(path));
    EXPECT_TRUE(seen.insert(name).second);
    // Taken from now on, by a file or by a dangling link.
    if (i % 2) {
      // Occupies each name in turn with a file or a dangling link. The link is the harder case: a
      // check that followed it would find nothing and take the name for free.
      WriteFile(path, "");
    } else {
      ASSERT_EQ(symlink(dir.File("nowhere").c_str(), path.c_str()), 0);
    }
  }
}

TEST(FileUtilitiesPLTest, MoveToUnusedLocationInDirectory) {
  TempDir dir;
  MakeFolder(dir.File("folder"));
  WriteFile(dir.File("f"), "content");
  try {
    // EXPECT_THROW would accept any subclass, so the exception is caught by hand and its exact
    // type compared. The file must stay where it was, because the next move uses it.
    FileUtilitiesPL::MoveToUnusedLocationInDirectory(L(dir.File("f")), L(dir.File("missing")));
    ADD_FAILURE() << "no exception";
  } catch (const FileIOError& error) {
    EXPECT_EQ(typeid(error), typeid(FileIOError)) << error.what();  // the class itself, not a subclass
  }
  EXPECT_TRUE(Exists(dir.File("f")));
  FileUtilitiesPL::MoveToUnusedLocationInDirectory(L(dir.File("f")), L(dir.File("folder")));
  EXPECT_FALSE(Exists(dir.File("f")));
  auto listing = RunCommand("ls -1A '" + dir.File("folder") + "'");
  EXPECT_TRUE(std::regex_match(listing.out, std::regex("tmp[A-Z]{8}\n"))) << listing.out;
  // The listing ends with a newline; the first 11 characters are the name, "tmp" and eight
  // letters.
  EXPECT_EQ(ReadFile(dir.File("folder/" + listing.out.substr(0, 11))), "content");
}

// In a forked child: open descriptors above 2, some of them far up, close
// from 3, and report through the exit status which are still open.
TEST(FileUtilitiesPLTest, CloseFileDescriptorsKeepsOnlyTheStandardOnes) {
  // Closing descriptors in the test process itself would take them from the tests that follow. The
  // child leaves through _exit in every case, so it neither runs the remaining tests nor the exit
  // handlers a second time.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int pipes[2];
    if (pipe(pipes) != 0) _exit(10);
    // Asks for the lowest free descriptor from 900 up, which shows that the function reaches
    // beyond the low numbers in use. It needs a descriptor limit above 900; otherwise the child
    // reports 11.
    int high = fcntl(pipes[0], F_DUPFD, 900);
    int null = open("/dev/null", O_RDONLY);
    if (high < 900 || null < 0) _exit(11);
    CloseFileDescriptors(3);
    for (int descriptor = 0; descriptor < 3; ++descriptor) {
      // Each failure has its own exit status, since the child cannot report through googletest: 20
      // to 22 name the standard descriptor that was closed, 30 and 31 mean that one above them is
      // still open.
      if (fcntl(descriptor, F_GETFD) == -1) _exit(20 + descriptor);
    }
    for (int descriptor : {pipes[0], pipes[1], high, null}) {
      if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) _exit(30);
    }
    for (int descriptor = 3; descriptor < 1024; ++descriptor) {
      if (fcntl(descriptor, F_GETFD) != -1) _exit(31);
    }
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The exit status has a meaning only if the child ended by itself; after a signal the test stops
  // here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(FileUtilitiesPLTest, ComputerNameIsTheHostName) {
  std::string expected = RunPython("import socket\nprint(socket.gethostname())\n");
  // The newline is the one python's print adds to the name.
  EXPECT_EQ(ComputerName().Get() + "\n", expected);
}

}  // namespace
