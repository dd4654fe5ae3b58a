#include "FileWriteLock.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "FileHandle.h"
#include "InterProcessLock.h"
#include "MilliSecondSleep.h"
#include "PollingSupport.h"
#include "StoragePath.h"
#include "TestSupport.h"

extern char** environ;

namespace {

using testsupport::TempDir;

// Another process that takes and drops classic record locks (python's
// fcntl.lockf, which is fcntl F_SETLK underneath) on request, or only asks
// (F_GETLK) whether it could take an exclusive one. Each request is one line
// "tryex PATH", "trysh PATH", "unlock PATH" or "testex PATH"; the answer is
// "ok", "busy" (another process holds a conflicting lock) or "error N".
const char* const kPeerScript = R"(
import errno, fcntl, struct, sys
FLOCK = 'hhqqixxxx'  # struct flock of x86_64 Linux
files = {}
for line in sys.stdin:
    command, path = line.rstrip('\n').split(' ', 1)
    if path not in files:
        files[path] = open(path, 'a+')
    try:
        if command == 'tryex':
            fcntl.lockf(files[path], fcntl.LOCK_EX | fcntl.LOCK_NB)
        elif command == 'trysh':
            fcntl.lockf(files[path], fcntl.LOCK_SH | fcntl.LOCK_NB)
        elif command == 'testex':
            query = struct.pack(FLOCK, fcntl.F_WRLCK, 0, 0, 0, 0)
            answer = fcntl.fcntl(files[path], fcntl.F_GETLK, query)
            if struct.unpack(FLOCK, answer)[0] != fcntl.F_UNLCK:
                print('busy', flush=True)
                continue
        else:
            fcntl.lockf(files[path], fcntl.LOCK_UN)
        print('ok', flush=True)
    except OSError as e:
        busy = e.errno in (errno.EAGAIN, errno.EACCES)
        print('busy' if busy else 'error %d' % e.errno, flush=True)
)";

class LockPeer {
public:
  LockPeer() {
    int toPeer[2];
    int fromPeer[2];
    if (pipe2(toPeer, O_CLOEXEC) != 0 || pipe2(fromPeer, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe2 failed";
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toPeer[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromPeer[1], 1);
    const char* argv[] = {testsupport::kPython, "-c", kPeerScript, nullptr};
    if (posix_spawn(&m_pid, testsupport::kPython, &actions, nullptr, const_cast<char**>(argv), environ) != 0) {
      ADD_FAILURE() << "cannot start python3";
      m_pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(toPeer[0]);
    close(fromPeer[1]);
    m_in = fdopen(toPeer[1], "w");
    m_out = fdopen(fromPeer[0], "r");
  }

  ~LockPeer() {
    if (m_in) fclose(m_in);  // ends the peer's loop; its locks go with it
    if (m_out) fclose(m_out);
    if (m_pid > 0) waitpid(m_pid, nullptr, 0);
  }

  std::string Ask(const std::string& command, const std::string& path) {
    std::fprintf(m_in, "%s %s\n", command.c_str(), path.c_str());
    std::fflush(m_in);
    char line[256] = {};
    if (!std::fgets(line, sizeof line, m_out)) return "no answer";
    std::string answer(line);
    if (!answer.empty() && answer.back() == '\n') answer.pop_back();
    return answer;
  }

private:
  pid_t m_pid = -1;
  FILE* m_in = nullptr;
  FILE* m_out = nullptr;
};

// Runs body in a forked child that leaves by _exit with body's result, as
// children of the agent must; the child's exit status, -1 when it did not
// exit normally.
int ExitStatusOfChild(const std::function<int()>& body) {
  const pid_t child = fork();
  if (child == -1) return -1;
  if (child == 0) _exit(body());
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::size_t OpenDescriptorCount() {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

std::string WriteFileOf(const FileLocation& location) { return std::string(location.FullPathName()) + ".write"; }
std::string ReadFileOf(const FileLocation& location) { return std::string(location.FullPathName()) + ".read"; }

// Takes a writer lock on a thread of its own and measures what the wait
// cost that thread: its processor time against the time that passed since
// construction (on a loaded machine the thread may start late).
class LockOnThread {
public:
  LockOnThread(FileWriteLock& lock, const LockingDataLocation& location)
      : m_thread([this, &lock, location, wallStart = Seconds(CLOCK_MONOTONIC)] {
          const double cpuStart = Seconds(CLOCK_THREAD_CPUTIME_ID);
          lock.Lock(location);
          m_cpu = Seconds(CLOCK_THREAD_CPUTIME_ID) - cpuStart;
          m_wall = Seconds(CLOCK_MONOTONIC) - wallStart;
          m_acquired.store(true);
        }) {}
  ~LockOnThread() {
    if (m_thread.joinable()) m_thread.join();
  }

  bool Acquired() const { return m_acquired.load(); }
  // Call after Acquired() was seen true.
  double CpuFraction() {
    m_thread.join();
    return m_cpu / m_wall;
  }
  double Wall() const { return m_wall; }

private:
  std::atomic<bool> m_acquired{false};
  double m_cpu = 0;
  double m_wall = 0;
  std::thread m_thread;
};

TEST(FileWriteLockTest, HoldsAgainstAnotherProcessThroughItsOwnTests) {
  TempDir dir;
  const LockingDataLocation location(dir.File("data").c_str());
  LockPeer peer;
  {
    FileWriteLock lock(location);
    EXPECT_TRUE(lock.IsWriteLocked(location));
    EXPECT_EQ(peer.Ask("tryex", WriteFileOf(location)), "busy");

    // The holder's own tests open and close the lock files; so does any
    // other part of the process that happens to read them.
    EXPECT_FALSE(location.IsDataWriteLocked());
    EXPECT_FALSE(location.IsDataReadLocked());
    { FileReadingPath reader{FileLocation(WriteFileOf(location).c_str())}; }
    { FileWritingPath writer{FileLocation(WriteFileOf(location).c_str()), FileWritingPath::OpenExistingFile()}; }

    EXPECT_EQ(peer.Ask("tryex", WriteFileOf(location)), "busy");
    // Readers may still come and go: the ".read" file is not locked.
    EXPECT_EQ(peer.Ask("trysh", ReadFileOf(location)), "ok");
    EXPECT_EQ(peer.Ask("unlock", ReadFileOf(location)), "ok");
  }
  // The destructor released it.
  EXPECT_EQ(peer.Ask("tryex", WriteFileOf(location)), "ok");
  EXPECT_TRUE(location.IsDataWriteLocked());
  EXPECT_EQ(peer.Ask("unlock", WriteFileOf(location)), "ok");
  EXPECT_FALSE(location.IsDataWriteLocked());
}

TEST(FileWriteLockTest, TestsSeeOnlyTheLocksThatMatter) {
  struct Case {
    const char* peerLock;  // "tryex" or "trysh", or null for none
    bool onWriteFile;
    bool writeLocked;
    bool readLocked;
  };
  const Case cases[] = {
      {nullptr, true, false, false},
      {"tryex", true, true, false},   // a writer
      {"trysh", true, false, false},  // only a writer counts on ".write"
      {"trysh", false, false, true},  // a reader
      {"tryex", false, false, true},  // any lock counts on ".read"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.peerLock ? c.peerLock : "none") + (c.onWriteFile ? " .write" : " .read"));
    TempDir dir;
    const LockingDataLocation location(dir.File("data").c_str());
    LockPeer peer;
    const std::string file = c.onWriteFile ? WriteFileOf(location) : ReadFileOf(location);
    if (c.peerLock) {
      ASSERT_EQ(peer.Ask(c.peerLock, file), "ok");
    }
    EXPECT_EQ(location.IsDataWriteLocked(), c.writeLocked);
    EXPECT_EQ(location.IsDataReadLocked(), c.readLocked);
  }
}

// In both waiting tests the peer is declared last, so that on a failure it
// goes first and takes its locks along: the waiter then ends and is joined.
TEST(FileWriteLockTest, WaitsForAnotherWriterWithoutSpinning) {
  TempDir dir;
  const LockingDataLocation location(dir.File("data").c_str());
  FileWriteLock lock;
  std::unique_ptr<LockOnThread> waiter;
  LockPeer peer;
  ASSERT_EQ(peer.Ask("tryex", WriteFileOf(location)), "ok");

  waiter = std::make_unique<LockOnThread>(lock, location);
  MilliSecondSleep(300);
  EXPECT_FALSE(waiter->Acquired());

  ASSERT_EQ(peer.Ask("unlock", WriteFileOf(location)), "ok");
  ASSERT_TRUE(Eventually([&] { return waiter->Acquired(); }));
  EXPECT_LT(waiter->CpuFraction(), 0.25) << "over " << waiter->Wall() << " s";
  EXPECT_GE(waiter->Wall(), 0.3);
  EXPECT_EQ(peer.Ask("tryex", WriteFileOf(location)), "busy");
}

TEST(FileWriteLockTest, WaitsForReadersWhileKeepingWritersOut) {
  TempDir dir;
  const LockingDataLocation location(dir.File("data").c_str());
  FileWriteLock lock;
  std::unique_ptr<LockOnThread> waiter;
  LockPeer peer;
  ASSERT_EQ(peer.Ask("trysh", ReadFileOf(location)), "ok");

  waiter = std::make_unique<LockOnThread>(lock, location);
  // While it waits for the reader it already holds the ".write" lock, so a
  // new reader or writer sees the location as being written.
  ASSERT_TRUE(Eventually([&] { return peer.Ask("testex", WriteFileOf(location)) == "busy"; }));
  MilliSecondSleep(300);
  EXPECT_FALSE(waiter->Acquired());
  EXPECT_EQ(peer.Ask("tryex", WriteFileOf(location)), "busy");

  ASSERT_EQ(peer.Ask("unlock", ReadFileOf(location)), "ok");
  ASSERT_TRUE(Eventually([&] { return waiter->Acquired(); }));
  EXPECT_LT(waiter->CpuFraction(), 0.25) << "over " << waiter->Wall() << " s";
  EXPECT_TRUE(lock.IsWriteLocked(location));
  EXPECT_EQ(peer.Ask("testex", WriteFileOf(location)), "busy");
}

// Open-file-description locks of one process conflict, so the second
// writer lock of a process waits like one of another process.
TEST(FileWriteLockTest, SecondWriterOfThisProcessWaitsForTheFirst) {
  TempDir dir;
  const LockingDataLocation location(dir.File("data").c_str());
  FileWriteLock first(location);
  FileWriteLock second;
  std::atomic<bool> released{false};
  bool lockedAfterRelease = false;
  std::thread waiter([&] {
    second.Lock(location);
    lockedAfterRelease = released.load();
  });
  MilliSecondSleep(300);
  released = true;
  first.Unlock();
  waiter.join();
  EXPECT_TRUE(lockedAfterRelease);
  EXPECT_TRUE(second.IsWriteLocked(location));
  LockPeer peer;
  EXPECT_EQ(peer.Ask("tryex", WriteFileOf(location)), "busy");
}

// A forked child shares the lock's open file; its Unlock must not end the
// parent's lock, and there the object holds nothing.
TEST(FileWriteLockTest, ForkedChildLeavesTheParentsLockAlone) {
  TempDir dir;
  const LockingDataLocation location(dir.File("data").c_str());
  FileWriteLock lock(location);
  EXPECT_EQ(ExitStatusOfChild([&] {
              const bool heldInChild = lock.IsWriteLocked(location);
              lock.Unlock();
              return heldInChild ? 1 : 0;
            }),
            0);
  EXPECT_TRUE(lock.IsWriteLocked(location));
  LockPeer peer;
  EXPECT_EQ(peer.Ask("tryex", WriteFileOf(location)), "busy");
  lock.Unlock();
  EXPECT_EQ(peer.Ask("tryex", WriteFileOf(location)), "ok");
}

TEST(FileWriteLockTest, LockAgainAndMove) {
  TempDir dir;
  const LockingDataLocation first(dir.File("first").c_str());
  const LockingDataLocation second(dir.File("second").c_str());
  LockPeer peer;

  FileWriteLock lock(first);
  lock.Lock();  // already held: returns at once
  lock.Lock(first);
  BaseLock& base = lock;
  EXPECT_TRUE(base.IsLocked(first));
  EXPECT_FALSE(base.IsLocked(second));

  lock.Lock(second);
  EXPECT_FALSE(lock.IsWriteLocked(first));
  EXPECT_TRUE(lock.IsWriteLocked(second));
  EXPECT_EQ(peer.Ask("tryex", WriteFileOf(first)), "ok");
  EXPECT_EQ(peer.Ask("tryex", WriteFileOf(second)), "busy");

  lock.Unlock();
  EXPECT_FALSE(lock.IsWriteLocked(second));
  lock.Unlock();  // nothing held: nothing happens
  EXPECT_EQ(peer.Ask("tryex", WriteFileOf(second)), "ok");
}

TEST(FileWriteLockTest, CompanionFilesAreCreatedEmpty) {
  TempDir dir;
  const LockingDataLocation location(dir.File("data").c_str());
  EXPECT_FALSE(location.IsDataWriteLocked());
  EXPECT_FALSE(location.IsDataReadLocked());
  struct stat status {};
  ASSERT_EQ(stat(WriteFileOf(location).c_str(), &status), 0);
  EXPECT_EQ(status.st_size, 0);
  ASSERT_EQ(stat(ReadFileOf(location).c_str(), &status), 0);
  EXPECT_EQ(status.st_size, 0);
  EXPECT_FALSE(location.Exists());  // the location itself is not created
}

TEST(FileWriteLockTest, OpenFailuresLeaveNothingHeld) {
  TempDir dir;
  const LockingDataLocation missing(dir.File("no/such/folder/data").c_str());
  FileWriteLock lock;
  EXPECT_THROW(lock.Lock(missing), FileNotFoundError);
  EXPECT_FALSE(lock.IsWriteLocked(missing));
  EXPECT_THROW(missing.IsDataWriteLocked(), FileNotFoundError);
  EXPECT_THROW(missing.IsDataReadLocked(), FileNotFoundError);

  FileWriteLock empty;
  EXPECT_THROW(empty.Lock(), FileNotFoundError);

  // A ".read" companion that cannot be opened releases the ".write" file.
  const LockingDataLocation location(dir.File("data").c_str());
  ASSERT_EQ(mkdir(ReadFileOf(location).c_str(), 0700), 0);
  const std::size_t open = OpenDescriptorCount();
  EXPECT_THROW(lock.Lock(location), FileIOError);
  EXPECT_EQ(OpenDescriptorCount(), open);
  EXPECT_FALSE(lock.IsWriteLocked(location));
  LockPeer peer;
  EXPECT_EQ(peer.Ask("tryex", WriteFileOf(location)), "ok");
}

// The agent keeps its single-instance lock in a static object, built before
// any lock is taken and destroyed at exit after the other statics.
TEST(FileWriteLockTest, StaticLockIsReleasedAtExit) {
  TempDir dir;
  const LockingDataLocation location(dir.File("data").c_str());
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    static FileWriteLock lock;
    lock.Lock(location);
    std::exit(lock.IsWriteLocked(location) ? 0 : 1);  // runs the static destructors
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(location.IsDataWriteLocked());
}

TEST(LockingDataLocationTest, Locations) {
  TempDir dir;
  testsupport::WriteFile(dir.File("file"), "x");
  ASSERT_EQ(mkdir(dir.File("folder").c_str(), 0700), 0);

  struct Case {
    std::string location;
    std::string directoryLock;
    bool exists;
  };
  const Case cases[] = {
      {dir.File("folder"), dir.File("folder/__DirectoryLock"), true},
      {dir.File("file"), dir.File("__DirectoryLock"), true},
      {dir.File("missing"), dir.File("__DirectoryLock"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    const LockingDataLocation location(c.location.c_str());
    EXPECT_EQ(location.Exists(), c.exists);
    EXPECT_STREQ(LockingDataLocation::MakeDirectoryLockLocation(location).FullPathName(), c.directoryLock.c_str());
  }

  StoragePath::SetStorageLocation(FileLocation(dir.Path().c_str()));
  EXPECT_STREQ(LockingDataLocation::MakeRoot().FullPathName(), dir.Path().c_str());
  EXPECT_TRUE(LockingDataLocation("/a/B") == LockingDataLocation("/A/b"));  // as FileLocation compares
}

TEST(InterProcessLockTest, TryLockAgainstAnotherProcess) {
  TempDir dir;
  const std::string path = dir.File("lockfile");
  LockPeer peer;
  {
    InterProcessLock lock(path.c_str());
    lock.Unlock();  // not locked: nothing happens
    ASSERT_TRUE(lock.Lock());
    EXPECT_EQ(peer.Ask("tryex", path), "busy");

    // Opening and closing the file elsewhere in the process keeps the lock;
    // a second lock object of this process is refused.
    { FileReadingPath reader{FileLocation(path.c_str())}; }
    {
      InterProcessLock second(path.c_str());
      EXPECT_FALSE(second.Lock());
    }
    EXPECT_EQ(peer.Ask("tryex", path), "busy");

    lock.Unlock();
    EXPECT_EQ(peer.Ask("tryex", path), "ok");
    EXPECT_FALSE(lock.Lock());  // the other process holds it: false at once
    EXPECT_EQ(peer.Ask("unlock", path), "ok");
    EXPECT_TRUE(lock.Lock());
  }
  // The destructor released it.
  EXPECT_EQ(peer.Ask("tryex", path), "ok");
}

TEST(InterProcessLockTest, ForkedChildNeitherTakesNorReleasesIt) {
  TempDir dir;
  const std::string path = dir.File("lockfile");
  InterProcessLock lock(path.c_str());
  ASSERT_TRUE(lock.Lock());
  EXPECT_EQ(ExitStatusOfChild([&] {
              const bool took = lock.Lock();
              lock.Unlock();
              return took ? 1 : 0;
            }),
            0);
  LockPeer peer;
  EXPECT_EQ(peer.Ask("tryex", path), "busy");
  lock.Unlock();
  EXPECT_EQ(peer.Ask("tryex", path), "ok");
}

TEST(InterProcessLockTest, UnopenableFile) {
  TempDir dir;
  EXPECT_THROW(InterProcessLock(dir.File("no/such/lockfile").c_str()), InterProcessLockCreateError);
  EXPECT_THROW(InterProcessLock(nullptr), InterProcessLockCreateError);
}

}  // namespace
