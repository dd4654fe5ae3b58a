// The process table against process trees made by python3 (and the real
// /proc once): counts and events, failures that must change nothing, and
// the ".stat" files as python's struct reads them.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "InspectorContext.h"
#include "ProcessTable.h"
#include "TestSupport.h"

namespace {

// One recorded call, with the name copied into a string because the logger is handed a view of
// someone else's characters.
struct Event {
  std::uint32_t kind;
  unsigned long instance;
  std::string name;
  std::int64_t executable;
};

class RecordingLog : public MeasureLogger {
public:
  void RecordEventApp(LogMeasureEventType kind, const Instant&, unsigned long instance, const ConstData&,
                      ConstData name, Instant executable) override {
    events.push_back({kind, instance, std::string(name.Chars(), name.Length()), executable.Microseconds()});
  }
  void SampleTimeStamp(const Instant&) override { ++samples; }
  std::vector<Event> events;
  int samples = 0;
};

// The main switch, the summary switch and the list of tracked programs, in that order. They are
// global because ReadSetting returns pointers into them; assigning a new value can invalidate a
// pointer returned earlier.
std::string g_settings[3];

const char* ReadSetting(const char* section, const char*) {
  const std::string name(section);
  // Picks the answer by the end of the section name; "SummaryApps" has 11 characters and "Summary"
  // 7. The size check comes first because size() - 11 would wrap around for a shorter name.
  if (name.size() >= 11 && name.compare(name.size() - 11, 11, "SummaryApps") == 0) return g_settings[2].c_str();
  if (name.size() >= 7 && name.compare(name.size() - 7, 7, "Summary") == 0) return g_settings[1].c_str();
  return g_settings[0].c_str();
}

// Moves when a test moves it, so intervals of minutes take no real time.
Instant g_clock;
Instant Clock() { return g_clock; }

class ProcessTableTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The table is one object for the whole process, so it is emptied before and after each test;
    // otherwise entries and files of an earlier test would carry over.
    table().Reset();
    ProcessTable::s_procRoot = folder.File("proc");
    ProcessTable::s_readSetting = ReadSetting;
    ProcessTable::s_now = Clock;
    // The same second as the btime in the fake tree, so the start ticks count from this moment.
    g_clock = Instant(1700000000ll * 1000000);
    g_settings[0] = g_settings[1] = "1";
    g_settings[2] = "";
  }
  void TearDown() override {
    table().Reset();
    ProcessTable::s_procRoot = "/proc";
    ProcessTable::s_readSetting = nullptr;
    ProcessTable::s_now = Instant::Now;
    // The bound is lowered by one of the tests, so the usual value is put back here.
    ProcessTable::s_entryBound = 8192;
  }
  static ProcessTable& table() { return ProcessTable::TheProcessTable(); }

  // The fake tree: pid -> (name, flags, start ticks), written by python3;
  // the whole tree is replaced each time.
  void MakeTree(const std::string& processes, const std::string& root = "proc") {
    // Builds the fields that follow the name in a Linux stat file, counted from 0: the state at 0,
    // the flags at 6 and the start ticks at 19. The name goes in parentheses and may itself
    // contain a line break. The btime line in the root's own stat file gives the boot time to
    // which the ticks are added.
    testsupport::RunPython(
        "import os, shutil\n"
        "root = " + Quote(folder.File(root)) + "\n"
        "shutil.rmtree(root, ignore_errors=True)\n"
        "os.makedirs(root)\n"
        "open(os.path.join(root, 'stat'), 'w').write('cpu 1 2 3\\nbtime 1700000000\\n')\n"
        "for pid, name, flags, ticks in " + processes + ":\n"
        "    os.makedirs(os.path.join(root, str(pid)))\n"
        "    fields = ['S'] + ['0'] * 5 + [str(flags)] + ['0'] * 12 + [str(ticks)] + ['0'] * 5\n"
        "    open(os.path.join(root, str(pid), 'stat'), 'wb').write(\n"
        "        ('%d (%s) ' % (pid, name)).encode('latin-1') + ' '.join(fields).encode() + b'\\n')\n");
  }
  // Adds quotes and escapes nothing, so it suits paths without a quote or backslash.
  static std::string Quote(const std::string& text) { return "'" + text + "'"; }

  std::string StatFile(const std::string& base) const { return folder.File("UsageData/" + base + ".stat"); }
  // version, runs, first, last, seen, total as python's struct reads them.
  std::string ReadStat(const std::string& base) const {
    // Big-endian without padding: two 4-byte and four 8-byte numbers make 40 bytes. The length is
    // printed first, and unpack fails on any other size.
    return testsupport::RunPython("import struct, sys\n"
                                  "data = open(" + Quote(StatFile(base)) + ", 'rb').read()\n"
                                  "print(len(data), *struct.unpack('>IIqqqq', data))\n");
  }

  testsupport::TempDir folder;
};

TEST_F(ProcessTableTest, CountsInstancesReportsEachStartAndStopAndLeavesKernelThreadsOut) {
  RecordingLog log;
  table().RefreshConfigurationStatistics(FileLocation());
  table().SetMeasureLogger(&log);
  // The flag 0x200000 marks a kernel thread on Linux, so kthreadd must not be listed. That leaves
  // three processes under two names.
  MakeTree("[(10, 'worker', 0, 100), (11, 'worker', 0, 200), (2, 'kthreadd', 0x200000, 0), "
           "(12, 'two\\nlines', 0, 5)]");
  EXPECT_TRUE(table().BeginLoop(g_clock));
  ASSERT_EQ(table().GetProcessCount(), 2u);
  // Two workers and one other make 3. The sum is used because the order of the entries is not
  // fixed by the test.
  EXPECT_EQ(table().GetProcessEntry(0).m_previousCount + table().GetProcessEntry(1).m_previousCount, 3u);
  unsigned long index = 0;
  // Fatal on failure, since the index is used in the lines below.
  ASSERT_TRUE(table().GetProcessIndexByName("worker", index));
  EXPECT_EQ(table().GetProcessEntry(index).m_previousCount, 2u);
  // Start times: boot plus ticks; the first instance's is the earliest.
  EXPECT_EQ(table().GetProcessEntry(index).m_firstStart.Microseconds(), (1700000000ll + 1) * 1000000);
  // One event for each process, not for each name: both workers are reported.
  ASSERT_EQ(log.events.size(), 3u);
  int lineNameEvents = 0;
  for (const Event& event : log.events) {
    EXPECT_EQ(event.kind, kApplicationStarted);
    if (event.name == "two\nlines") ++lineNameEvents;
  }
  EXPECT_EQ(lineNameEvents, 1);

  log.events.clear();
  MakeTree("[(10, 'worker', 0, 100), (12, 'two\\nlines', 0, 5)]");
  EXPECT_TRUE(table().BeginLoop(g_clock));
  ASSERT_EQ(log.events.size(), 1u);
  EXPECT_EQ(log.events[0].kind, kApplicationEnded);
  // The worker count falls from 2 to 1, and the event carries 2, the number of the instance that
  // ended, not a process id.
  EXPECT_EQ(log.events[0].instance, 2u);
  EXPECT_EQ(log.events[0].name, "worker");

  // Nothing changed: no event, no change.
  log.events.clear();
  const std::uint32_t changes = table().ChangeCount();
  EXPECT_FALSE(table().BeginLoop(g_clock));
  EXPECT_TRUE(log.events.empty());
  EXPECT_EQ(table().ChangeCount(), changes);
  // One sample for each of the three BeginLoop calls, the one without changes included.
  EXPECT_EQ(log.samples, 3);
  // The log is a local object, so the table has to let go of it before the test returns.
  table().SetMeasureLogger(nullptr);
}

// The program's time comes through the process's "exe" link; a process
// without a readable one logs zero.
TEST_F(ProcessTableTest, ExecutableTimesComeThroughTheExeLink) {
  RecordingLog log;
  table().SetMeasureLogger(&log);
  MakeTree("[(10, 'tool', 0, 100), (11, 'plain', 0, 100)]");
  // Runs after MakeTree, which deletes and rebuilds the whole tree. The program gets a time well
  // before the clock's, so the two cannot be confused, and process 11 gets no link.
  testsupport::RunPython("import os\n"
                         "program = " + Quote(folder.File("program")) + "\n"
                         "open(program, 'w').write('x')\n"
                         "os.utime(program, (1600000000, 1600000000))\n"
                         "os.symlink(program, " + Quote(folder.File("proc/10/exe")) + ")\n");
  table().BeginLoop(g_clock);
  ASSERT_EQ(log.events.size(), 2u);
  for (const Event& event : log.events)
    EXPECT_EQ(event.executable, event.name == "tool" ? 1600000000ll * 1000000 : 0) << event.name;
  table().SetMeasureLogger(nullptr);
}

// Every descriptor but one taken: the listing opens, no process's file can.
// The refresh's answer, or true when the descriptors could not be used up.
bool RefreshOutOfDescriptors() {
  rlimit saved{};
  // The caller expects false, so true makes the test fail instead of passing with nothing tried.
  if (::getrlimit(RLIMIT_NOFILE, &saved) != 0) return true;
  const testsupport::CommandResult listing =
      testsupport::RunCommand("ls /proc/" + std::to_string(::getpid()) + "/fd | wc -l");
  // The soft limit alone is lowered; a process may raise that again up to its hard limit without
  // special rights. The 16 above the current count leave room for the loop to take some.
  rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(std::atoi(listing.out.c_str()) + 16);
  if (::setrlimit(RLIMIT_NOFILE, &low) != 0) return true;
  std::vector<int> held;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held.push_back(fd);
  // Saved at once, before another call can overwrite errno. EMFILE shows that the process's own
  // limit was reached and not some other failure.
  const int error = errno;
  bool changed = true;
  if (!held.empty() && error == EMFILE) {
    ::close(held.back());
    // Frees a single descriptor: the directory listing takes it, and then no process's file can be
    // opened.
    held.pop_back();
    changed = ProcessTable::TheProcessTable().BeginLoop(g_clock);
  }
  // Given back before the expectation below, so that a failure report can open files again.
  for (int fd : held) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(error, EMFILE);
  return changed;
}

// A walk that fails as a whole (the listing unreadable, or the descriptors
// running out after it opened) changes nothing: no program is logged as
// stopped, and the next good walk finds them all still running.
TEST_F(ProcessTableTest, AFailedWalkChangesNothing) {
  const std::string tree = folder.File("proc");
  struct Case {
    const char* what;
    std::function<bool()> refresh;
  } cases[] = {
      {"unreadable tree",
       [&] {
         testsupport::RunCommand("mv '" + tree + "' '" + tree + ".away'");
         const bool changed = table().BeginLoop(g_clock);
         // Moved back before returning, because the caller's next walk must find the same
         // processes.
         testsupport::RunCommand("mv '" + tree + ".away' '" + tree + "'");
         return changed;
       }},
      {"out of descriptors", RefreshOutOfDescriptors},
  };
  for (const Case& c : cases) {
    // Each case starts from an empty table, so nothing from the case before can hide a wrong
    // change.
    table().Reset();
    RecordingLog log;
    table().SetMeasureLogger(&log);
    MakeTree("[(10, 'worker', 0, 100), (11, 'other', 0, 100)]");
    table().BeginLoop(g_clock);
    // The two start events belong to the setup. From here on any event is a mistake, most of all a
    // stop for a program that still runs.
    log.events.clear();
    const std::uint32_t changes = table().ChangeCount();
    EXPECT_FALSE(c.refresh()) << c.what;
    EXPECT_TRUE(log.events.empty()) << c.what;
    EXPECT_EQ(table().ChangeCount(), changes) << c.what;
    EXPECT_TRUE(table().GetProcessActive(0) && table().GetProcessActive(1)) << c.what;
    // If the failed walk had marked the programs as stopped, this good one would report them as
    // started again.
    EXPECT_FALSE(table().BeginLoop(g_clock)) << c.what;
    EXPECT_TRUE(log.events.empty()) << c.what;
    table().SetMeasureLogger(nullptr);
  }
}

TEST_F(ProcessTableTest, PastTheBoundStoppedUntrackedEntriesGo) {
  RecordingLog log;
  // Low enough that the 21 programs below exceed it.
  ProcessTable::s_entryBound = 16;
  g_settings[2] = "+:keep:";
  // Set before the configuration is read, as the tracked program's file has to be written when it
  // starts and stops.
  table().SetWritable(true);
  table().RefreshConfigurationStatistics(FileLocation(folder.File("UsageData").c_str()));
  table().SetMeasureLogger(&log);
  MakeTree("[(i + 10, 'p%d' % i, 0, 1) for i in range(20)] + [(9, 'keep', 0, 1)]");
  table().BeginLoop(g_clock);
  ASSERT_EQ(table().GetProcessCount(), 21u);
  // Twenty programs stop in this walk, but they were still running when it began, so all 21
  // entries remain until the next one.
  MakeTree("[(10, 'p0', 0, 1)]");
  g_clock = g_clock + TimeInterval(60ll * 1000000);
  table().BeginLoop(g_clock);
  EXPECT_EQ(table().GetProcessCount(), 21u) << "entries go only once they are stopped";
  log.events.clear();
  const std::uint32_t changes = table().ChangeCount();
  g_clock = g_clock + TimeInterval(60ll * 1000000);
  // No process starts or stops here, yet the answer is true: 19 entries go, and an index a caller
  // kept from before may now mean another program.
  EXPECT_TRUE(table().BeginLoop(g_clock)) << "the entries' places moved";
  EXPECT_GT(table().ChangeCount(), changes);
  // Left: the running program and the tracked one; no event for either.
  ASSERT_EQ(table().GetProcessCount(), 2u);
  unsigned long index = 0;
  EXPECT_TRUE(table().GetProcessIndexByName("p0", index));
  EXPECT_TRUE(table().GetProcessActive(index));
  EXPECT_TRUE(table().GetProcessIndexByName("keep", index));
  EXPECT_FALSE(table().GetProcessActive(index));
  EXPECT_TRUE(log.events.empty());
  // Its one run was saved when it stopped, so nothing was lost with it.
  const std::string start = std::to_string(1700000000ll * 1000000 + 10000);
  // One tick is 10000 microseconds after boot, so first and last start are the same. The program
  // was seen in the first walk alone, which makes the seen time that walk's clock and the total 0.
  EXPECT_EQ(ReadStat("keep"), "40 3 1 " + start + " " + start + " " + std::to_string(1700000000ll * 1000000) + " 0\n");
  table().SetMeasureLogger(nullptr);
}

TEST(ConfigFlagTest, ListsAndLetterCase) {
  // A plus sign flags the listed names and a minus sign flags all others; text without a sign
  // flags nothing. Names match whole, so "+:ab:" does not flag "a". Under "-:a:" the name "A" is
  // flagged when case matters, because it is not the listed name, and not flagged when case is
  // ignored.
  struct Case {
    const char* text;
    const char* name;
    bool flagged;
    bool flaggedIgnoringCase;
  } cases[] = {
      {"+:a:b:", "a", true, true},   {"+:a:b:", "b", true, true},   {"+:a:b:", "c", false, false},
      {"-:a:b:", "a", false, false}, {"-:a:b:", "b", false, false}, {"-:a:b:", "c", true, true},
      {"", "a", false, false},       {"+", "a", false, false},      {"-", "a", true, true},
      {"+:ab:", "a", false, false},  {"+:a:", "A", false, true},    {"-:a:", "A", true, false},
      {"a:b:", "a", false, false},   {"+:a:b:", "ab", false, false},
  };
  for (const Case& c : cases) {
    ConfigFlag flag;
    flag.Set(ConstData(c.text));
    EXPECT_EQ(flag.IsFlagged(ConstData(c.name)), c.flagged) << c.text << " " << c.name;
    EXPECT_EQ(flag.IsFlaggedIgnoreCase(ConstData(c.name)), c.flaggedIgnoringCase) << c.text << " " << c.name;
  }
  ConfigFlag flag;
  EXPECT_TRUE(flag.Set(ConstData("+:a:")));
  // Set answers whether the list changed. A difference in letter case alone does not count, and
  // the earlier text stays.
  EXPECT_FALSE(flag.Set(ConstData("+:A:")));
  EXPECT_EQ(flag.Text(), "+:a:");
  EXPECT_TRUE(flag.Set(ConstData("+:b:")));
  EXPECT_EQ(flag.Text(), "+:b:");
}

TEST_F(ProcessTableTest, ALongRunWritesAtItsStartEveryTenMinutesAndAtItsStopWithTheWholeTime) {
  table().SetWritable(true);
  g_settings[2] = "+:longjob:";
  table().RefreshConfigurationStatistics(FileLocation(folder.File("UsageData").c_str()));
  MakeTree("[(30, 'longjob', 0, 0)]");
  std::vector<int> writes;
  // Tells a write by the file's inode number: the file is replaced by a new one rather than
  // rewritten in place, so each write shows as a new number.
  ino_t last = 0;
  for (int minute = 0; minute <= 25; ++minute) {
    // The program is gone at minute 25, which makes that walk the one that sees it stop.
    if (minute == 25) MakeTree("[]");
    table().BeginLoop(g_clock);
    struct stat info;
    if (::stat(StatFile("longjob").c_str(), &info) == 0 && info.st_ino != last) {
      last = info.st_ino;
      writes.push_back(minute);
    }
    g_clock += TimeInterval(60ll * 1000000);
  }
  // A write comes once more than ten minutes have passed since the last: minute 10 is not enough,
  // minute 11 is, then 22. The stop at 25 writes regardless of the interval.
  EXPECT_EQ(writes, (std::vector<int>{0, 11, 22, 25}));
  // One run; the total is every minute it was seen running after its start.
  EXPECT_EQ(testsupport::ReadFile(StatFile("longjob")).size(), 40u);
  // Minute 24 was the last walk that saw it running, so the seen time is 24 minutes after the
  // start and the total 1440000000 microseconds. The minute up to the stop is not counted.
  EXPECT_EQ(ReadStat("longjob"), "40 3 1 1700000000000000 1700000000000000 " +
                                     std::to_string((1700000000ll + 24 * 60) * 1000000) + " " +
                                     std::to_string(24ll * 60 * 1000000) + "\n");
}

TEST_F(ProcessTableTest, StatisticsFilesAndQuestions) {
  g_settings[2] = "+:tool:old:";
  const FileLocation usage(folder.File("UsageData").c_str());
  ::mkdir(usage.FullPathName(), 0755);
  // Three files: "old" is tracked but has version 2, "stray" has the current version 3 but is not
  // tracked, and "tool" is tracked and current.
  testsupport::RunPython("import struct\n"
                         "open(" + Quote(StatFile("old")) + ", 'wb').write(struct.pack('>IIqqqq', 2, 1, 1, 2, 3, 4))\n"
                         "open(" + Quote(StatFile("stray")) + ", 'wb').write(struct.pack('>IIqqqq', 3, 1, 1, 2, 3, 4))\n"
                         "open(" + Quote(StatFile("tool")) + ", 'wb').write(struct.pack('>IIqqqq', 3, 4, 5, 6, 7, 8))\n");
  // The question tools' table reads but never deletes or writes.
  table().RefreshConfigurationStatistics(usage);
  InspectorAppUsage usageOf;
  // The old version is not used, but the file stays, because this table has not been made
  // writable.
  EXPECT_FALSE(table().GetAppUsage(ConstData("old"), usageOf));
  EXPECT_TRUE(::access(StatFile("old").c_str(), F_OK) == 0);
  EXPECT_TRUE(::access(StatFile("stray").c_str(), F_OK) == 0);
  ASSERT_TRUE(table().GetAppUsage(ConstData("tool"), usageOf));
  EXPECT_EQ(usageOf.m_count, 4u);
  EXPECT_EQ(usageOf.m_first, 5);
  EXPECT_EQ(usageOf.m_total, 8);
  // An untracked name is an error, while a tracked one without a usable file answers false.
  EXPECT_THROW(table().GetAppUsage(ConstData("other"), usageOf), ausNameInspectorDefinedError);

  // The agent's: untracked files go when the list changes, another
  // version at its next merge.
  table().Reset();
  // Has to come before the refresh, which is the step that removes the untracked file.
  table().SetWritable(true);
  table().RefreshConfigurationStatistics(usage);
  EXPECT_FALSE(::access(StatFile("stray").c_str(), F_OK) == 0);
  // The question itself leads to the old file being dropped; the refresh before it left that one
  // alone.
  EXPECT_FALSE(table().GetAppUsage(ConstData("old"), usageOf));
  EXPECT_FALSE(::access(StatFile("old").c_str(), F_OK) == 0);

  // A minus sign with no names tracks every program, so the odd name below is not turned away as
  // untracked. Joined to the folder it would lead to the file of "tool", and the answer must still
  // be false.
  g_settings[2] = "-:";
  table().RefreshConfigurationStatistics(usage);
  EXPECT_FALSE(table().GetAppUsage(ConstData("../UsageData/tool"), usageOf));
  // Turning off the summary alone makes usage questions fail; the main switch further down does
  // the same for event questions.
  g_settings[1] = "0";
  table().RefreshConfigurationStatistics(usage);
  EXPECT_THROW(table().GetAppUsage(ConstData("tool"), usageOf), ausInspectorDefinedError);
  g_settings[0] = "0";
  table().RefreshConfigurationStatistics(usage);
  EXPECT_THROW(table().FindAppEvent("tool", 4, nullptr), auInspectorDefinedError);
}

TEST_F(ProcessTableTest, AKillDuringWritesNeverLeavesAShortFile) {
  g_settings[2] = "+:job:";
  MakeTree("[(40, 'job', 0, 0)]");
  // A second tree with no processes, kept beside the first so that the child can switch between
  // them without running python.
  MakeTree("[]", "empty");
  for (int round = 0; round < 20; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child inherits the table, settings and trees, and loops until it is killed, so it never
    // returns into the test runner.
    if (child == 0) {
      table().SetWritable(true);
      table().RefreshConfigurationStatistics(FileLocation(folder.File("UsageData").c_str()));
      for (int i = 0;; ++i) {
        // Even passes see the job running and odd ones see it gone. Each pass is therefore a start
        // or a stop, the moments at which a tracked program's file is written.
        ProcessTable::s_procRoot = folder.File(i % 2 == 0 ? "proc" : "empty");
        table().BeginLoop(g_clock);
      }
    }
    ::usleep(20000 + round * 3000);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    struct stat info;
    // The file may not exist yet if the kill came before the first write. Once it exists it must
    // have all 40 bytes; the kill delay grows from 20 to 77 ms over the rounds so that it lands at
    // different points.
    if (::stat(StatFile("job").c_str(), &info) == 0) {
      EXPECT_EQ(info.st_size, 40) << round;
    }
  }
}

TEST(ProcessTableRealTest, ASleepGivesItsStatFileWithTheStartPythonReads) {
  testsupport::TempDir folder;
  ProcessTable& table = ProcessTable::TheProcessTable();
  table.Reset();
  g_settings[0] = g_settings[1] = "1";
  // Other sleeps may run on this machine; a name of its own keeps the
  // first start this child's.
  const std::string name = "sleep" + std::to_string(::getpid() % 100000);
  // Running the program through this link makes the kernel report the link's name as the process
  // name. "sleep" and at most five digits stay within the 15 characters Linux keeps.
  ASSERT_EQ(::symlink("/bin/sleep", folder.File(name).c_str()), 0);
  g_settings[2] = "+:" + name + ":";
  ProcessTable::s_readSetting = ReadSetting;
  table.SetWritable(true);
  table.RefreshConfigurationStatistics(FileLocation(folder.File("UsageData").c_str()));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child either becomes the program or leaves through _exit, which skips the test runner's
  // own cleanup. Three seconds outlast the wait of about two seconds below.
  if (child == 0) {
    ::execl(folder.File(name).c_str(), name.c_str(), "3", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Until the child has become "sleep".
  std::string comm;
  for (int i = 0; i < 200 && comm != name + "\n"; ++i) {
    ::usleep(10000);
    // Between the fork and the exec the child still carries the test program's name, and a walk at
    // that point would not count it under the tracked one. The comm file ends in a line break,
    // hence the one in the comparison.
    comm = testsupport::ReadFile("/proc/" + std::to_string(child) + "/comm");
  }
  table.BeginLoop(Instant::Now());
  // Splits at the last closing parenthesis, so that a name with spaces or parentheses cannot shift
  // the fields. Whole seconds and the rest are converted apart: with 100 ticks a second, 12345
  // ticks are 123 seconds and 450000 microseconds.
  const std::string expected = testsupport::RunPython(
      "import os\n"
      "ticks = os.sysconf('SC_CLK_TCK')\n"
      "btime = [int(l.split()[1]) for l in open('/proc/stat') if l.startswith('btime')][0]\n"
      "start = int(open('/proc/" + std::to_string(child) + "/stat').read().rsplit(')', 1)[1].split()[19])\n"
      "print(btime * 1000000 + start // ticks * 1000000 + start % ticks * 1000000 // ticks)\n");
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // Prints the version, runs and first start, and leaves out the numbers that depend on when the
  // walk happened.
  const std::string saved = testsupport::RunPython(
      "import struct\n"
      "v, runs, first, last, seen, total = struct.unpack('>IIqqqq', open('" + folder.File("UsageData/" + name + ".stat") +
      "', 'rb').read())\n"
      "print(v, runs, first)\n");
  // Both sides end in the line break that print adds, so the python result can be appended as it
  // is.
  EXPECT_EQ(saved, "3 1 " + expected);
  // This test has no fixture to tidy up for it, so the table and the settings reader are put back
  // by hand.
  table.Reset();
  ProcessTable::s_readSetting = nullptr;
}

}  // namespace
