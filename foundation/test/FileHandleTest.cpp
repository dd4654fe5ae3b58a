/*
 * Tests the handles, readers, writers and read loops of the file layer against real files in
 * temporary directories and in /proc. Failures are compared as text: Thrown runs an action and
 * turns its exception into a name, so that a table row can hold the expected outcome. A path
 * object owns the descriptor, while readers and writers bound to it keep positions of their own,
 * so most tests open a path first and then work through one or more of them. The descriptor tests
 * compare what is open in this process, or in a program it executes, before and after a step. Two
 * fixtures supply a ten-byte file and a 2500-byte file that are already open for reading.
 */
#include "FileHandle.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FileLoop.h"
#include "FileReader.h"
#include "FileWriteLock.h"
#include "FileWriter.h"
#include "InterProcessLock.h"
#include "MilliSecondSleep.h"
#include "TemporaryFile.h"
#include "TestSupport.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// Passed to the calls that may create a file; those that open an existing one take no type.
const FileType kText = AdviceFileTypes::Text();

// The name of the file exception that action throws, "(none)" when it
// returns, "(other)" for anything outside the family.
std::string Thrown(const std::function<void()>& action) {
  try {
    action();
  } catch (const FileIOError& e) {
    // The tests compare this text with class names, so what() has to return the bare name and
    // nothing more.
    return e.what();
  } catch (const FileReadingLoopEndOfFileError& e) {
    return e.what();
  } catch (...) {
    return "(other)";
  }
  return "(none)";
}

// Collects the numbers listed in /proc/self/fd. The result is empty when the listing cannot be
// opened.
std::set<int> OpenDescriptors() {
  std::set<int> result;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return result;
  // The listing itself occupies a descriptor that is gone after closedir; counting it would make
  // two snapshots differ for no reason.
  const int own = dirfd(dir);
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = std::atoi(entry->d_name);
    if (fd != own) result.insert(fd);
  }
  closedir(dir);
  return result;
}

struct ChildDescriptor {
  int number;
  std::string target;
};

// What a freshly exec'd program sees: fork, exec "ls -l /proc/self/fd" with
// its output on a pipe, parse "N -> target" lines.
std::vector<ChildDescriptor> DescriptorsOfAnExecedChild() {
  int out[2];
  // Both pipe ends are close-on-exec, so the listing program sees just the copy on 1 and the pipe
  // adds no further numbers to the result.
  if (pipe2(out, O_CLOEXEC) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);  // the copy on 1 is inheritable
    char* const argv[] = {const_cast<char*>("ls"), const_cast<char*>("-l"), const_cast<char*>("/proc/self/fd"), nullptr};
    char* const envp[] = {const_cast<char*>("LC_ALL=C"), nullptr};
    execve("/bin/ls", argv, envp);
    // Reached only if execve fails. _exit skips the exit handlers and buffered output copied from
    // the parent, and 127 makes the status check below fail.
    _exit(127);
  }
  // The parent has to give up its write end before reading, otherwise read would never report the
  // end of the output.
  close(out[1]);
  std::string text;
  char chunk[4096];
  ssize_t n;
  while ((n = read(out[0], chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  // Waiting comes after the pipe is drained; a child blocked on a full pipe would otherwise never
  // exit.
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  std::vector<ChildDescriptor> result;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    // For a line ending in "00:00 3 -> /dev/null", arrow is the blank after 3 and the backward
    // search from there finds the blank before it. The number is the text between the two, and the
    // target starts four characters after arrow. The "total" line has no arrow and was skipped
    // above.
    const std::size_t blank = line.rfind(' ', arrow - 1);
    result.push_back({std::atoi(line.substr(blank + 1, arrow - blank - 1).c_str()), line.substr(arrow + 4)});
  }
  return result;
}

// A descriptor opened by RETRY_open or RETRY_open3, closed with its holder.
struct HeldDescriptor {
  explicit HeldDescriptor(int fd) : number(fd) {}
  ~HeldDescriptor() {
    if (number != -1) RETRY_close(number);
  }
  // A copy would close the same number twice, and by then the number might belong to another file.
  HeldDescriptor(const HeldDescriptor&) = delete;
  HeldDescriptor& operator=(const HeldDescriptor&) = delete;
  int number;
};

// A reader and a writer in use on handles of their own.
struct ReaderAndWriter {
  ReaderAndWriter(const FileLocation& from, const FileLocation& to)
      : in(from), out(to, FileWritingPath::OpenNewFile(), kText), reader(in, 0), writer(out, 0) {
    // The read is exact, so the source must hold at least four bytes; "content" has seven.
    // Transferring data puts both objects in real use before the descriptors are examined.
    u8 bytes[4];
    reader >> Data(bytes, sizeof bytes);
    writer << ConstData(bytes, sizeof bytes);
  }
  // Members are initialised in this order, whatever the constructor's list says. The handles must
  // precede the reader and writer that bind to them, and they are also destroyed after them.
  FileReadingPath in;
  FileWritingPath out;
  FileReader reader;
  FileWriter writer;
};

// Each row opens one kind of object of the file layer and keeps it; while all
// of them are held, an exec'd program sees exactly the descriptors it saw
// before the test opened anything (what this process inherited, plus the
// listing program's own).
TEST(FileHandle, EveryOpenedDescriptorIsCloseOnExec) {
  TempDir dir;
  WriteFile(dir.File("existing"), "content");
  ASSERT_EQ(mkdir(dir.File("folder").c_str(), 0755), 0);
  WriteFile(dir.File("folder/entry"), "");
  const auto at = [&](const char* name) { return FileLocation(dir.File(name).c_str()); };
  // Taken before any row runs, so descriptors inherited from the test runner are not blamed on the
  // file layer.
  const std::vector<ChildDescriptor> baseline = DescriptorsOfAnExecedChild();
  ASSERT_FALSE(baseline.empty());

  struct Row {
    const char* what;
    // False where an object may hold no descriptor at that moment. Such a row need not add one,
    // but whatever it does add is still checked for the flag.
    bool holdsDescriptor;
    // shared_ptr<void> lets unrelated types share one list; each pointer remembers how to destroy
    // the object it was made with.
    std::function<std::shared_ptr<void>()> open;
  };
  const Row rows[] = {
      {"reading path", true, [&] { return std::make_shared<FileReadingPath>(at("existing")); }},
      {"OpenExisting", true,
       [&] {
         auto path = std::make_shared<FileReadingPath>();
         path->OpenExisting(at("existing"));
         return path;
       }},
      {"existing file", true,
       [&] { return std::make_shared<FileWritingPath>(at("existing"), FileWritingPath::OpenExistingFile()); }},
      {"new file", true,
       [&] { return std::make_shared<FileWritingPath>(at("new"), FileWritingPath::OpenNewFile(), kText); }},
      {"existing or new", true,
       [&] {
         return std::make_shared<FileWritingPath>(at("either"), FileWritingPath::OpenExistingFileOrNewFile(), kText);
       }},
      {"new or as new", true,
       [&] {
         return std::make_shared<FileWritingPath>(at("trunc"), FileWritingPath::OpenNewFileOrAsNewFile(), kText);
       }},
      {"RETRY_open", true,
       [&] { return std::make_shared<HeldDescriptor>(RETRY_open(dir.File("existing").c_str(), O_RDONLY)); }},
      {"RETRY_open3", true,
       [&] {
         return std::make_shared<HeldDescriptor>(RETRY_open3(dir.File("open3").c_str(), O_RDWR | O_CREAT, 0666));
       }},
      {"reader and writer", true, [&] { return std::make_shared<ReaderAndWriter>(at("existing"), at("copy")); }},
      {"held FileWriteLock", true,
       [&] { return std::make_shared<FileWriteLock>(LockingDataLocation(at("data"))); }},
      {"locked InterProcessLock", true,
       [&] {
         auto lock = std::make_shared<InterProcessLock>(dir.File("lock").c_str());
         EXPECT_TRUE(lock->Lock());
         return lock;
       }},
      {"temporary file", false, [&] { return std::make_shared<TemporaryFileLocation>(FileLocation(dir.Path().c_str())); }},
      {"unfinished FileLoop", false,
       [&] {
         auto loop = std::make_shared<FileLoop>(at("folder"));
         EXPECT_TRUE(loop->Unfinished());
         return loop;
       }},
  };

  // Keeps the objects alive until the second listing; a descriptor closed earlier could not show
  // up there.
  std::vector<std::shared_ptr<void>> held;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::set<int> before = OpenDescriptors();
    held.push_back(row.open());
    std::set<int> added;
    // Whatever is open now and was not before belongs to this row, including descriptors the
    // object opened internally.
    for (int fd : OpenDescriptors()) {
      if (before.count(fd) == 0) added.insert(fd);
    }
    if (row.holdsDescriptor) {
      EXPECT_FALSE(added.empty());
    }
    for (int fd : added) EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << fd;
  }

  const std::vector<ChildDescriptor> seen = DescriptorsOfAnExecedChild();
  std::set<int> expected, numbers;
  for (const ChildDescriptor& fd : baseline) expected.insert(fd.number);
  for (const ChildDescriptor& fd : seen) {
    numbers.insert(fd.number);
    // The target names the file that leaked. The comparison of numbers below also catches a
    // descriptor whose file lies outside this directory.
    EXPECT_EQ(fd.target.find(dir.Path()), std::string::npos) << fd.number << " -> " << fd.target;
  }
  EXPECT_EQ(numbers, expected);
}

TEST(FileHandle, OpeningForReadingFailures) {
  TempDir dir;
  WriteFile(dir.File("plain"), "x");
  struct Row {
    std::string path;
    const char* thrown;
  };
  // "plain" is a regular file, so a path below it fails with ENOTDIR, and 5000 characters exceed
  // the longest name Linux file systems accept. Both are expected to be reported as a missing
  // directory, not as a missing file.
  const Row rows[] = {
      {dir.File("missing"), "FileNotFoundError"},
      {dir.File("plain") + "/below", "DirectoryNotFoundError"},
      {dir.Path() + "/" + std::string(5000, 'n'), "DirectoryNotFoundError"},
      {"", "FileNotFoundError"},
      {"/proc/kmsg", "FileIOError"},
      {dir.File("plain"), "(none)"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(Thrown([&] { FileReadingPath path(FileLocation(row.path.c_str())); }), row.thrown) << row.path;
  }
}

TEST(FileHandle, KernelMessagesAreRefusedWithoutTouchingThem) {
  TempDir dir;
  const std::string link = dir.File("messages");
  ASSERT_EQ(symlink("/proc/kmsg", link.c_str()), 0);
  const std::string linkToLink = dir.File("again");
  ASSERT_EQ(symlink(link.c_str(), linkToLink.c_str()), 0);
  // Four spellings of one path and two symbolic links, one of them leading through the other.
  // Comparing the given text with "/proc/kmsg" would catch only the first.
  std::vector<std::string> names = {"/proc/kmsg", "/proc//kmsg", "/proc/./kmsg", "//proc/kmsg", link, linkToLink};
  struct stat kmsg {};
  if (stat("/proc/kmsg", &kmsg) == 0 && !S_ISREG(kmsg.st_mode)) {
    // Masked by a container (a device mounted over it): only its own name
    // is refused, the device stays readable under others.
    names = {"/proc/kmsg"};
  }
  for (const std::string& name : names) {
    FileReadingPath path;
    EXPECT_EQ(Thrown([&] { path.OpenExisting(FileLocation(name.c_str())); }), "FileIOError") << name;
    // A refused open must leave the handle closed, holding no descriptor on the kernel's messages.
    EXPECT_EQ(path.Descriptor(), -1) << name;
  }
  // Neighbours and other files of the kernel are read as usual.
  for (const char* other : {"/proc/version", "/proc/self/status"}) {
    FileReadingPath path;
    EXPECT_EQ(Thrown([&] { path.OpenExisting(FileLocation(other)); }), "(none)") << other;
  }
}

TEST(FileHandle, UnreadableFileGivesPermissionError) {
  TempDir dir;
  const std::string file = dir.File("secret");
  WriteFile(file, "x");
  ASSERT_EQ(chmod(file.c_str(), 0), 0);
  // File modes bind an ordinary user, so the error can be provoked directly. For root the child
  // process below has to do it.
  if (geteuid() != 0) {
    EXPECT_EQ(Thrown([&] { FileReadingPath path(FileLocation(file.c_str())); }), "FilePermissionError");
    return;
  }
  // Root reads everything; an unprivileged child shows the mapping.
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    // The group goes first: once the user id is given up, the process may no longer change its
    // group. Exit code 2 tells a failed change of identity from a wrong exception, which gives 1.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    const std::string thrown = Thrown([&] { FileReadingPath path(FileLocation(file.c_str())); });
    // _exit ends the child here, so it does not return into the test framework as a second copy of
    // the test run.
    _exit(thrown == "FilePermissionError" ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Crosses the four ways of opening for writing with a present and an absent file. A refused open
// must also leave the disk as it was: New on an existing file still finds "hello", and Existing on
// an absent one creates nothing.
TEST(FileHandle, OpenModes) {
  enum Mode { Existing, New, ExistingOrNew, NewOrAsNew };
  struct Row {
    Mode mode;
    bool fileExists;
    const char* thrown;
    const char* contentAfter;  // null: no file afterwards
  };
  const Row rows[] = {
      {Existing, true, "(none)", "hello"},
      {Existing, false, "FileNotFoundError", nullptr},
      {New, true, "FileExistsError", "hello"},
      {New, false, "(none)", ""},
      {ExistingOrNew, true, "(none)", "hello"},
      {ExistingOrNew, false, "(none)", ""},
      {NewOrAsNew, true, "(none)", ""},
      {NewOrAsNew, false, "(none)", ""},
  };
  // Pins the umask so that the mode of a created file does not depend on the environment; the old
  // mask is put back after the loop.
  const mode_t oldMask = umask(022);
  for (const Row& row : rows) {
    TempDir dir;
    const std::string file = dir.File("f");
    if (row.fileExists) WriteFile(file, "hello");
    const FileLocation location(file.c_str());
    FileWritingPath path;
    const std::string thrown = Thrown([&] {
      switch (row.mode) {
        case Existing: path.OpenExisting(location); break;
        case New: path.OpenNew(location, kText); break;
        case ExistingOrNew: path.OpenExistingOrNew(location, kText); break;
        case NewOrAsNew: path.OpenNewOrAsNew(location, kText); break;
      }
    });
    const std::string label = std::to_string(row.mode) + (row.fileExists ? " exists" : " missing");
    EXPECT_EQ(thrown, row.thrown) << label;
    struct stat status;
    if (row.contentAfter == nullptr) {
      EXPECT_NE(stat(file.c_str(), &status), 0) << label;
      continue;
    }
    // Compared before the write below, which changes the content.
    EXPECT_EQ(ReadFile(file), row.contentAfter) << label;
    if (!row.fileExists) {
      ASSERT_EQ(stat(file.c_str(), &status), 0);
      EXPECT_EQ(status.st_mode & 0777, 0644u) << label;  // 0666 less the umask
    }
    // Writer and reader are separate temporaries on one handle, each starting at position 0, so
    // the bytes can be read back without rewinding anything.
    if (thrown == "(none)") {
      // Opened for reading and writing.
      FileWriter(path, 0) << ConstData("ab");
      u8 back[2];
      FileReader(path, 0) >> Data(back, 2);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(back), 2), "ab") << label;
    }
  }
  umask(oldMask);
}

TEST(FileHandle, OpenIntoAnOpenHandleClosesTheOldDescriptor) {
  TempDir dir;
  WriteFile(dir.File("a"), "a");
  FileWritingPath writing(FileLocation(dir.File("a").c_str()), FileWritingPath::OpenExistingFile());
  FileReadingPath reading(FileLocation(dir.File("a").c_str()));
  // Counted with both handles open. Five rounds follow, so a descriptor lost on each reopening
  // would raise the count by five per handle. Counts are compared, not numbers, because reopening
  // may change the number.
  const std::size_t open = OpenDescriptors().size();
  for (int i = 0; i < 5; ++i) {
    writing.OpenNewOrAsNew(FileLocation(dir.File("b").c_str()), kText);
    reading.OpenExisting(FileLocation(dir.File("a").c_str()));
  }
  EXPECT_EQ(OpenDescriptors().size(), open);
}

TEST(FileHandle, CreatingBelowAMissingFolderCreatesNoParent) {
  TempDir dir;
  const std::string file = dir.Path() + "/no/such/f";
  EXPECT_EQ(Thrown([&] { FileWritingPath path(FileLocation(file.c_str()), FileWritingPath::OpenNewFile(), kText); }),
            "FileNotFoundError");
  struct stat status;
  // Looks for the first missing folder, which would exist if even part of the path had been
  // created.
  EXPECT_NE(stat((dir.Path() + "/no").c_str(), &status), 0);
}

TEST(FileHandle, CloseForgetsTheDescriptorEvenWhenCloseFails) {
  TempDir dir;
  WriteFile(dir.File("a"), "a");
  WriteFile(dir.File("b"), "b");
  auto first = std::make_unique<FileReadingPath>(FileLocation(dir.File("a").c_str()));
  const int number = first->Descriptor();
  ASSERT_EQ(close(number), 0);  // released behind the handle's back
  // close reports EBADF for the number released above. The handle must pass the error on and still
  // forget the number.
  EXPECT_EQ(Thrown([&] { first->Close(); }), "FileIOError");
  EXPECT_EQ(first->Descriptor(), -1);
  // The number is free again; another file gets it, and the first handle
  // must never close it.
  FileReadingPath second(FileLocation(dir.File("b").c_str()));
  // The system hands out the lowest free number, so the second file gets the one just released.
  // The rest of the test means something only when this holds.
  ASSERT_EQ(second.Descriptor(), number);
  EXPECT_EQ(Thrown([&] { first->Close(); }), "(none)");
  // The destructor is the last chance for the first handle to close a number it no longer owns;
  // fcntl then shows that the second file is still open.
  first.reset();
  EXPECT_NE(fcntl(number, F_GETFD), -1);
  EXPECT_EQ(second.Length(), 1u);
}

TEST(FileHandle, RetryCloseClosesOnceAndIsNotRepeated) {
  TempDir dir;
  const int fd = RETRY_open3(dir.File("f").c_str(), O_RDWR | O_CREAT, 0666);
  ASSERT_NE(fd, -1);
  EXPECT_EQ(RETRY_close(fd), 0);
  // Cleared so that the EBADF checked below must come from the second close and not from an
  // earlier call.
  errno = 0;
  EXPECT_EQ(RETRY_close(fd), -1);
  EXPECT_EQ(errno, EBADF);
  // A failure that is not an interruption comes back at once as -1, with errno left for the
  // caller.
  EXPECT_EQ(RETRY_open(dir.File("missing").c_str(), O_RDONLY), -1);
  EXPECT_EQ(errno, ENOENT);
}

// Atomic because the handler runs on the waiting thread while the main thread resets and reads the
// count.
std::atomic<int> g_interruptions{0};
void CountInterruption(int) { g_interruptions.fetch_add(1); }

TEST(FileHandle, RetryFcntlWaitsForTheLockThroughSignals) {
  TempDir dir;
  const std::string file = dir.File("locked");
  WriteFile(file, "x");
  // Two separate opens give two open file descriptions. F_OFD locks belong to the description, so
  // they conflict even inside one process, whereas classic fcntl locks of one process would not.
  const int holder = open(file.c_str(), O_RDWR | O_CLOEXEC);
  const int waiter = open(file.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_NE(holder, -1);
  ASSERT_NE(waiter, -1);
  struct flock request = WholeFileLockRequest(F_WRLCK);
  ASSERT_EQ(fcntl(holder, F_OFD_SETLK, &request), 0);

  // Without SA_RESTART, as the agent's handlers are: each signal ends the
  // wait with EINTR.
  struct sigaction action {};
  action.sa_handler = &CountInterruption;
  sigemptyset(&action.sa_mask);
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGUSR2, &action, &previous), 0);
  g_interruptions.store(0);

  std::atomic<bool> waiting{false};
  // Starts as neither 0 nor -1, so the final check cannot pass unless the call really returned 0.
  int result = 1;
  int error = 0;
  std::thread locker([&] {
    struct flock wait = WholeFileLockRequest(F_WRLCK);
    waiting.store(true);
    result = RETRY_fcntl(waiter, F_OFD_SETLKW, &wait);
    // errno is separate for each thread, so it has to be saved here before the main thread can
    // report it.
    error = errno;
  });
  while (!waiting.load()) MilliSecondSleep(1);
  // The flag is raised just before the blocking call, so the pause ahead of each signal gives the
  // thread time to enter the wait, or to enter it again after an interruption. The lock stays held
  // throughout, so an early return would show up as an error in result.
  for (int i = 0; i < 20; ++i) {
    MilliSecondSleep(10);
    pthread_kill(locker.native_handle(), SIGUSR2);
  }
  MilliSecondSleep(10);
  request.l_type = F_UNLCK;
  ASSERT_EQ(fcntl(holder, F_OFD_SETLK, &request), 0);
  locker.join();
  sigaction(SIGUSR2, &previous, nullptr);

  EXPECT_GT(g_interruptions.load(), 0);  // signals pending together count once
  EXPECT_EQ(result, 0) << strerror(error);
  // The waiter holds the lock now.
  request = WholeFileLockRequest(F_WRLCK);
  // Asked without waiting, so the conflict with the waiter's lock shows up as an immediate -1.
  EXPECT_EQ(fcntl(holder, F_OFD_SETLK, &request), -1);
  close(waiter);
  close(holder);
}

TEST(FileHandle, LengthKeepsTheOffset) {
  TempDir dir;
  WriteFile(dir.File("ten"), "0123456789");
  FileReadingPath path(FileLocation(dir.File("ten").c_str()));
  // Moves the descriptor's own offset to 3. If Length measured by seeking to the end, it would
  // have to restore this offset, or the check after it would find 10.
  ASSERT_EQ(lseek(path.Descriptor(), 3, SEEK_SET), 3);
  EXPECT_EQ(path.Length(), 10u);
  EXPECT_EQ(lseek(path.Descriptor(), 0, SEEK_CUR), 3);
  path.Close();
  EXPECT_EQ(path.Descriptor(), -1);
  EXPECT_EQ(Thrown([&] { path.Length(); }), "FileNotOpenError");
  EXPECT_EQ(Thrown([&] { path.Close(); }), "(none)");
  // Binding a reader to a closed path fails at once, not at the first read. A second Close, by
  // contrast, is accepted and does nothing.
  EXPECT_EQ(Thrown([&] { FileReader reader(path, 0); }), "FileNotOpenError");
}

TEST(FileHandle, SpecialFileHasNoLengthAndIsReadByProbing) {
  FileReadingPath path(FileLocation("/proc/self/status"));
  // The kernel reports size 0 for such files although they have content, so Length gives a special
  // value and Unfinished has to find out by trying to read.
  EXPECT_EQ(path.Length(), FileReadingPath::cUnavailableLength);
  FileReader reader(path, 0);
  std::string text;
  while (reader.Unfinished()) {
    BufferOfSize<64> chunk;
    reader >> chunk;
    // Unfinished promised at least one byte. Without this stop, a wrong promise would make the
    // loop run forever.
    ASSERT_GT(chunk.UsedLength(), 0u);
    text += MakeString(chunk.Written());
  }
  EXPECT_EQ(text.rfind("Name:", 0), 0u);
  // Bytes fetched while probing must be neither lost nor counted twice, so the position equals the
  // text delivered.
  EXPECT_EQ(reader.Position(), text.size());
  EXPECT_TRUE(reader.Finished());
  reader.SetPosition(0);  // a new position is probed afresh
  EXPECT_TRUE(reader.Unfinished());
  EXPECT_EQ(path.Length(), FileReadingPath::cUnavailableLength);  // remembered
}

TEST(FileHandle, LoopOverASpecialFileEndsWithItsEndOfFileError) {
  FileReadingPath path(FileLocation("/proc/self/status"));
  u8 bytes[100];
  // Built outside Thrown, so the error recorded below comes from the steps after the first chunk.
  // With no known length the loop cannot tell beforehand which chunk is the last, and it reports
  // the end by throwing. The text gathered until then remains usable.
  FileReadingLoop loop(Data(bytes, sizeof bytes), path, 0);
  std::string text;
  const std::string thrown = Thrown([&] {
    for (; loop.Unfinished(); ++loop) text += MakeString(loop.Chunk());
  });
  EXPECT_EQ(thrown, "FileReadingLoopEndOfFileError");
  EXPECT_EQ(text.rfind("Name:", 0), 0u);
}

// Supplies a handle open on "0123456789". Each test gets a fresh fixture, so it may close the
// handle or rewrite the file freely.
class TenByteFile : public testing::Test {
protected:
  void SetUp() override {
    WriteFile(m_dir.File("ten"), "0123456789");
    m_path.OpenExisting(FileLocation(m_dir.File("ten").c_str()));
  }

  TempDir m_dir;
  FileReadingPath m_path;
};

// Reading into Data demands the full count. From position 6 only 4 of the 8 bytes exist: they are
// delivered, the position moves to 10, and then the error is thrown.
TEST_F(TenByteFile, ExactReadPastTheEndThrowsAndAdvancesToTheEnd) {
  FileReader reader(m_path, 6);
  u8 bytes[8];
  EXPECT_EQ(Thrown([&] { reader >> Data(bytes, 8); }), "EndOfFileError");
  EXPECT_EQ(reader.Position(), 10u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 4), "6789");
}

// Reading into a buffer accepts fewer bytes than fit. From 6 it gets four, from 2 exactly the
// eight that remain, and from 25, beyond the end, none, without an error and without moving the
// position.
TEST_F(TenByteFile, BufferReadTakesWhatIsThere) {
  struct Row {
    std::uint64_t position;
    std::size_t got;
    const char* text;
  };
  const Row rows[] = {{6, 4, "6789"}, {10, 0, ""}, {0, 8, "01234567"}, {2, 8, "23456789"}, {25, 0, ""}};
  for (const Row& row : rows) {
    FileReader reader(m_path, row.position);
    BufferOfSize<8> buffer;
    reader >> buffer;
    EXPECT_EQ(buffer.UsedLength(), row.got) << row.position;
    EXPECT_EQ(MakeString(buffer.Written()), row.text) << row.position;
    EXPECT_EQ(reader.Position(), row.position + row.got);
  }
}

TEST_F(TenByteFile, EmptyReadDoesNotEvenSeek) {
  FileReader reader(m_path, 3);
  m_path.Close();  // any seek would fail now
  u8 none[1];
  // The two equal pointers form an empty range, while the call after next passes a length of 1.
  // Closing the handle makes the difference visible, since only the second one has to reach the
  // descriptor.
  EXPECT_EQ(Thrown([&] { reader >> Data(none, none); }), "(none)");
  EXPECT_EQ(reader.Position(), 3u);
  EXPECT_EQ(Thrown([&] { reader >> Data(none, 1); }), "FileIOError");
}

// Both readers share one descriptor and therefore one kernel offset. Alternating single bytes
// shows that every read starts from the reader's own position and not from where the other one
// stopped.
TEST_F(TenByteFile, ReadersOnOneHandleKeepTheirOwnPositions) {
  FileReader a(m_path, 0);
  FileReader b(m_path, 5);
  std::string fromA, fromB;
  u8 byte[1];
  for (int i = 0; i < 5; ++i) {
    b >> Data(byte, 1);
    fromB += static_cast<char>(byte[0]);
    a >> Data(byte, 1);
    fromA += static_cast<char>(byte[0]);
  }
  EXPECT_EQ(fromA, "01234");
  EXPECT_EQ(fromB, "56789");
  EXPECT_TRUE(b.Finished());
  EXPECT_TRUE(a.Unfinished());
}

TEST_F(TenByteFile, UnfinishedFollowsAGrowingFile) {
  FileReader reader(m_path, 10);
  EXPECT_TRUE(reader.Finished());
  // The open handle sees the new bytes because the same file is rewritten in place. Unfinished
  // must ask for the length again, as the 10 found earlier is out of date: the reader stands at 10
  // and the file now has 12 bytes.
  WriteFile(m_dir.File("ten"), "0123456789AB");
  EXPECT_TRUE(reader.Unfinished());
  u8 two[2];
  reader >> Data(two, 2);
  EXPECT_EQ(two[1], 'B');
  EXPECT_TRUE(reader.Finished());
}

// Objects created without a path must report FileNotOpenError, which tells a missing binding apart
// from an error of the system.
TEST(FileHandle, UnboundReaderAndWriterRefuseToWork) {
  FileReader reader;
  FileWriter writer;
  u8 byte[1];
  BufferOfSize<4> buffer;
  EXPECT_EQ(Thrown([&] { reader >> Data(byte, 1); }), "FileNotOpenError");
  EXPECT_EQ(Thrown([&] { reader >> buffer; }), "FileNotOpenError");
  EXPECT_EQ(Thrown([&] { reader.Unfinished(); }), "FileNotOpenError");
  EXPECT_EQ(Thrown([&] { writer << ConstData("x"); }), "FileNotOpenError");
}

// The same error number gets a different exception depending on the class that reports it. EINVAL,
// for example, means a bad position to a reader or writer but a general failure to a path. Zero
// means success and must not throw, and cShortRead has a meaning only for a reader.
TEST(FileHandle, ThrowErrorMembersUseTheirTables) {
  struct Row {
    int error;
    const char* readingPath;
    const char* writingPath;
    const char* writer;
    const char* reader;
  };
  const Row rows[] = {
      {0, "(none)", "(none)", "(none)", "(none)"},
      {ENOENT, "FileNotFoundError", "FileNotFoundError", "FileNotFoundError", "FileIOError"},
      {EEXIST, "FileIOError", "FileExistsError", "FileExistsError", "FileIOError"},
      {ENOSPC, "FileIOError", "FileDiskFullError", "FileDiskFullError", "FileIOError"},
      {EINVAL, "FileIOError", "FileIOError", "FileSeekError", "FileSeekError"},
      {EACCES, "FilePermissionError", "FilePermissionError", "FilePermissionError", "FilePermissionError"},
      {FileErrors::cShortRead, "FileIOError", "FileIOError", "FileIOError", "EndOfFileError"},
  };
  // None of these is open: the translation depends on the class and the number, not on a
  // descriptor.
  const FileReadingPath readingPath;
  const FileWritingPath writingPath;
  const FileWriter writer;
  const FileReader reader;
  for (const Row& row : rows) {
    EXPECT_EQ(Thrown([&] { readingPath.ThrowError(row.error); }), row.readingPath) << row.error;
    EXPECT_EQ(Thrown([&] { writingPath.ThrowError(row.error); }), row.writingPath) << row.error;
    EXPECT_EQ(Thrown([&] { writer.ThrowError(row.error); }), row.writer) << row.error;
    EXPECT_EQ(Thrown([&] { reader.ThrowError(row.error); }), row.reader) << row.error;
  }
}

TEST(FileHandle, WriterWritesAtItsPositionAndPatches) {
  TempDir dir;
  const std::string file = dir.File("w");
  FileWritingPath path(FileLocation(file.c_str()), FileWritingPath::OpenNewFile(), kText);
  FileWriter writer(path, 0);
  writer << ConstData("HEAD") << ConstData("body");
  EXPECT_EQ(writer.Position(), 8u);
  // A second writer continues where the first one stopped, 4 + 4 = 8. After skipping "-" it writes
  // the remaining four bytes and ends at 12.
  FileWriter other(path, 8);
  const std::string tail = "-tail";
  ConstBuffer buffer(tail);
  buffer.Advance(buffer.Rest().From(1));  // "-" already consumed
  other << buffer;
  EXPECT_EQ(buffer.UnreadLength(), 4u);   // left unchanged
  EXPECT_EQ(other.Position(), 12u);
  // Moving back overwrites the first four bytes in place and keeps what follows.
  writer.SetPosition(0);
  writer << ConstData("head");
  EXPECT_EQ(ReadFile(file), "headbodytail");
  // Writing past the end leaves a hole of zeros.
  FileWriter(path, 14) << ConstData("!");
  EXPECT_EQ(ReadFile(file), std::string("headbodytail\0\0!", 15));
}

TEST(FileHandle, WriteThroughAReadOnlyDescriptorFails) {
  TempDir dir;
  WriteFile(dir.File("r"), "r");
  FileWritingPath path(FileLocation(dir.File("r").c_str()), FileWritingPath::OpenExistingFile());
  path.Close();
  // Unlike a reader, a writer on a closed path does not answer with FileNotOpenError; the system's
  // own error comes through as FileIOError.
  EXPECT_EQ(Thrown([&] { FileWriter(path, 0) << ConstData("x"); }), "FileIOError");  // EBADF
  EXPECT_EQ(Thrown([&] { path.Flush(); }), "FileIOError");
}

// Growing fills with zeros, shrinking cuts the tail, and the current length changes nothing. The
// zeros are built with an explicit count because a literal would end at the first one.
TEST(FileHandle, SetLength) {
  struct Row {
    std::uint64_t length;
    std::string content;
  };
  const Row rows[] = {
      {20, std::string("0123456789") + std::string(10, '\0')},
      {4, "0123"},
      {10, "0123456789"},
      {0, ""},
      {11, std::string("0123456789") + std::string(1, '\0')},
  };
  for (const Row& row : rows) {
    TempDir dir;
    const std::string file = dir.File("f");
    WriteFile(file, "0123456789");
    FileWritingPath path(FileLocation(file.c_str()), FileWritingPath::OpenExistingFile());
    path.SetLength(row.length);
    path.Flush();
    EXPECT_EQ(path.Length(), row.length);
    EXPECT_EQ(ReadFile(file), row.content) << row.length;
  }
}

// Sizes and positions above 4 GiB are kept exactly; a sparse file costs no
// disk space.
TEST(FileHandle, FilesOverFourGibibytes) {
  TempDir dir;
  const std::string file = dir.File("big");
  // The operand is widened before the shift, which would overflow in a 32-bit int. The result is
  // 5368709127; kept in 32 bits it would become 1073741831.
  const std::uint64_t big = (std::uint64_t{5} << 30) + 7;
  FileWritingPath path(FileLocation(file.c_str()), FileWritingPath::OpenNewFile(), kText);
  const std::string setting = Thrown([&] { path.SetLength(big); });
  // Some file systems cannot hold such a size, which says nothing about the code under test.
  if (setting == "FileDiskFullError" || setting == "FileIOError") GTEST_SKIP() << "no large files here";
  ASSERT_EQ(setting, "(none)");
  EXPECT_EQ(path.Length(), big);
  // This is 4294967299, which cut to 32 bits would be 3. A truncated offset on one side only would
  // make the text read back differ.
  const std::uint64_t at = (std::uint64_t{4} << 30) + 3;
  FileWriter(path, at) << ConstData("wide");
  u8 back[4];
  FileReader reader(path, at);
  reader >> Data(back, 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(back), 4), "wide");
  EXPECT_EQ(reader.Position(), at + 4);
  EXPECT_TRUE(reader.Unfinished());
  FileReader atEnd(path, big);
  EXPECT_TRUE(atEnd.Finished());
  path.SetLength(3);
  EXPECT_EQ(path.Length(), 3u);
}

TEST(FileHandle, PositionsBeyondTheLargestOffsetAreRefused) {
  TempDir dir;
  FileWritingPath path(FileLocation(dir.File("f").c_str()), FileWritingPath::OpenNewFile(), kText);
  // One more than the largest signed 64-bit offset; converted to off_t it would turn negative.
  // Reader and writer accept it when built and refuse it on first use.
  const std::uint64_t beyond = std::uint64_t{1} << 63;
  u8 byte[1];
  FileReader reader(path, beyond);
  EXPECT_EQ(Thrown([&] { reader >> Data(byte, 1); }), "FileSeekError");
  FileWriter writer(path, beyond);
  EXPECT_EQ(Thrown([&] { writer << ConstData("x"); }), "FileSeekError");
  EXPECT_EQ(Thrown([&] { path.SetLength(beyond); }), "FileIOError");
  // The refused write and the refused resize must have left the file empty.
  EXPECT_EQ(path.Length(), 0u);
}

// The file is longer than two buffers and no multiple of one: 2500 = 1024 + 1024 + 452. Whole
// chunks and a short last one therefore both occur.
class LoopFile : public testing::Test {
protected:
  void SetUp() override {
    m_content = testsupport::RandomBytes(2500, 7);
    WriteFile(m_dir.File("f"), m_content);
    m_path.OpenExisting(FileLocation(m_dir.File("f").c_str()));
  }

  TempDir m_dir;
  FileReadingPath m_path;
  std::string m_content;
  u8 m_buffer[1024];
};

TEST_F(LoopFile, Ranges) {
  struct Row {
    std::uint64_t first;
    std::uint64_t last;  // 0: to the end of the file
    std::vector<std::size_t> chunks;
  };
  // The end of a range is exclusive: 100 to 1124 is exactly one full buffer, with no empty chunk
  // after it. From 100 to the end 2400 bytes remain, giving 1024, 1024 and 352. An empty range
  // gives no chunk at all.
  const Row rows[] = {
      {0, 0, {1024, 1024, 452}},
      {0, 2500, {1024, 1024, 452}},
      {100, 0, {1024, 1024, 352}},
      {100, 1124, {1024}},
      {5, 10, {5}},
      {2000, 2500, {500}},
      {7, 7, {}},
      {2500, 0, {}},
  };
  for (const Row& row : rows) {
    FileReadingLoop loop(Data(m_buffer, sizeof m_buffer));
    // A loop that has only a buffer counts as finished until Start gives it a file.
    EXPECT_TRUE(loop.Finished());
    if (row.last == 0) {
      loop.Start(m_path, row.first);
    } else {
      loop.Start(m_path, Range<std::uint64_t>{row.first, row.last});
    }
    std::vector<std::size_t> chunks;
    std::string bytes;
    for (; loop.Unfinished(); ++loop) {
      chunks.push_back(loop.Chunk().Length());
      bytes += MakeString(loop.Chunk());
    }
    EXPECT_EQ(chunks, row.chunks) << row.first << ".." << row.last;
    const std::uint64_t last = row.last == 0 ? m_content.size() : row.last;
    EXPECT_EQ(bytes, m_content.substr(row.first, last - row.first));
    EXPECT_EQ(loop.Remaining(), 0u);
  }
}

TEST_F(LoopFile, ConstructorFormsReadTheFirstChunkAtOnce) {
  FileReadingLoop whole(Data(m_buffer, sizeof m_buffer), m_path, 0);
  EXPECT_EQ(whole.Chunk().Length(), 1024u);
  // Remaining still counts the chunk in hand, so it is 2500 although 1024 bytes have been read
  // already.
  EXPECT_EQ(whole.Remaining(), 2500u);
  // All three loops are given the same buffer, so the bytes of one are checked before the next is
  // built.
  FileReadingLoop part(Data(m_buffer, sizeof m_buffer), m_path, 10, 30);
  EXPECT_EQ(MakeString(part.Chunk()), m_content.substr(10, 20));
  FileReadingLoop range(Data(m_buffer, sizeof m_buffer), m_path, Range<std::uint64_t>{30, 30});
  EXPECT_TRUE(range.Finished());
  EXPECT_TRUE(range.Chunk().Empty());
}

TEST_F(LoopFile, RangePastTheEndThrowsFromTheStepThatReachesIt) {
  FileReadingLoop loop(Data(m_buffer, sizeof m_buffer), m_path, 1000, 4000);
  EXPECT_EQ(loop.Chunk().Length(), 1024u);
  ++loop;
  // 1500 bytes lie between 1000 and the end of the file: 1024 and then 476. The short chunk is
  // still handed out, and only the next step throws.
  EXPECT_EQ(loop.Chunk().Length(), 476u);
  EXPECT_EQ(Thrown([&] { ++loop; }), "FileReadingLoopEndOfFileError");
  // Starting beyond the end fails in the constructor, because that is where the first chunk is
  // read.
  EXPECT_EQ(Thrown([&] { FileReadingLoop(Data(m_buffer, sizeof m_buffer), m_path, 2600, 2700); }),
            "FileReadingLoopEndOfFileError");
}

TEST_F(LoopFile, ClosedPathIsRefused) {
  m_path.Close();
  EXPECT_EQ(Thrown([&] { FileReadingLoop(Data(m_buffer, sizeof m_buffer), m_path, 0, 10); }), "FileNotOpenError");
  EXPECT_EQ(Thrown([&] { FileReadingLoop(Data(m_buffer, sizeof m_buffer), m_path, 0); }), "FileNotOpenError");
}

}  // namespace
