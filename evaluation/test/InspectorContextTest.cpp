// The agent's evaluation context: the interrupter's pacing on a fake clock,
// the words the context offers, and the console user read from a utmp file
// that python writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AdviceListReceiver.h"
#include "ControlAction.h"
#include "InspectorLibraryList.h"
#include "KlondaContext.h"
#include "ProcessTable.h"
#include "SiteMap.h"
#include "StoragePath.h"
#include "TestSupport.h"

namespace {

// A clock that moves only when told and a sleep that moves it.
struct FakeTime {
  // Microseconds. Everything here is static because the port holds plain function pointers, which
  // carry no object.
  static std::int64_t now;
  // The requested sleeps in milliseconds, in order, so that a test can check both how many there
  // were and how long.
  static std::vector<unsigned long> sleeps;
  static bool stop;
  // How many of the next ThrowIfMessage calls will throw.
  static int throws;
  static std::int64_t Now() { return now; }
  static void Sleep(unsigned long milliseconds) {
    sleeps.push_back(milliseconds);
    // Milliseconds to microseconds: a sleep of 480 moves the clock by 480000. The cast comes first
    // so that the product is computed in 64 bits.
    now += static_cast<std::int64_t>(milliseconds) * 1000;
  }
};
std::int64_t FakeTime::now = 0;
std::vector<unsigned long> FakeTime::sleeps;
bool FakeTime::stop = false;
int FakeTime::throws = 0;

class FakeClockTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The port is static and shared by the whole process, so its values are saved before they are
    // replaced, and TearDown puts them back even after a failed assertion.
    m_savedNow = InspectorInterrupterPort::s_now;
    m_savedControl = InspectorInterrupterPort::s_control;
    FakeTime::now = 1000000;
    FakeTime::sleeps.clear();
    FakeTime::stop = false;
    FakeTime::throws = 0;
    InspectorInterrupterPort::s_now = FakeTime::Now;
    // Reads the flag at each call, so a test can ask for a stop after the fixture is set up.
    InspectorInterrupterPort::s_control.GetStopRequest = [] { return FakeTime::stop; };
    InspectorInterrupterPort::s_control.ThrowIfMessage = [] {
      if (FakeTime::throws) {
        // Counted down before the throw, since nothing after it would run. With throws at 1, one
        // call throws and the next is quiet.
        --FakeTime::throws;
        throw ControlAction(10);
      }
    };
    InspectorInterrupterPort::s_control.Sleep = FakeTime::Sleep;
  }
  void TearDown() override {
    InspectorInterrupterPort::s_now = m_savedNow;
    InspectorInterrupterPort::s_control = m_savedControl;
  }

private:
  std::int64_t (*m_savedNow)();
  InterrupterControl m_savedControl;
};

using InterrupterPacing = FakeClockTest;

TEST_F(InterrupterPacing, AStopRequestEndsAtOnceWithoutSleeping) {
  KlondaContext context;
  context.StartTooSoonTimer();
  FakeTime::now += 50000;  // well past the work slice
  // Both reasons to act now hold, a work slice overrun and a stop request. The stop has to win,
  // without a sleep first.
  FakeTime::stop = true;
  EXPECT_FALSE(context.TooSoon());
  EXPECT_TRUE(FakeTime::sleeps.empty());
}

TEST_F(InterrupterPacing, SleepsOnceAfterTheWorkSliceAndEndsTheIntervalOnTime) {
  KlondaContext context;
  context.ResetInterruptionTimer();
  // Taken before any sleep, as the limits further down are measured from here.
  const std::int64_t start = FakeTime::now;
  context.StartTooSoonTimer();
  // Asked every millisecond: 10 ms of work is not more than 10 ms, the 11th
  // question is; the work timer starts again after the sleep, so the next
  // sleep comes 11 questions later.
  for (const std::size_t sleepsAfter : {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2}) {
    FakeTime::now += 1000;
    EXPECT_TRUE(context.TooSoon());
    // The vector holds sleepsAfter entries of 480: none for the first ten questions, one from the
    // 11th, two at the 22nd.
    EXPECT_EQ(FakeTime::sleeps, std::vector<unsigned long>(sleepsAfter, 480));
  }
  // Two sleeps of 480 ms make 960000 microseconds.
  EXPECT_EQ(context.SleepTime().Microseconds(), 960000);

  // Sleeps count toward the 5 s interval, which ends 5 s after its start.
  FakeTime::now = start + 4999000;
  FakeTime::sleeps.clear();
  // The second argument is the work slice in milliseconds. With the usual 10 ms, the jump above
  // would cause a sleep of 480 ms and carry the clock past the end of the interval.
  context.SetPacing(480, 1000000, 5000, 125);  // no more sleeps
  EXPECT_TRUE(context.TooSoon());
  // The limit itself counts as over: 4999 ms is still too soon, 5000 ms is not.
  FakeTime::now = start + 5000000;
  EXPECT_FALSE(context.TooSoon());

  // Nothing pending: another whole interval.
  context.ThrowInterruptingEvent();
  // The new interval begins at the moment of the call, 5 s after start, so the same 4999 and 5000
  // ms limits are checked from there.
  FakeTime::now += 4999000;
  EXPECT_TRUE(context.TooSoon());
  FakeTime::now += 1000;
  EXPECT_FALSE(context.TooSoon());

  FakeTime::throws = 1;
  // The control hook throws ControlAction(10), and the caller can catch it as an
  // InspectorInterruption.
  EXPECT_THROW(context.ThrowInterruptingEvent(), InspectorInterruption);

  context.ResetInterruptionTimer();
  EXPECT_EQ(context.SleepTime().Microseconds(), 0);
}

TEST_F(InterrupterPacing, ResetTooSoonTimerOnlyRestartsARunningTimer) {
  KlondaContext context;
  context.ResetTooSoonTimer();
  // Never started: the interval has not begun, so the answer is false only
  // once it is started and over.
  context.StartTooSoonTimer();
  FakeTime::now += 4000000;
  context.ResetTooSoonTimer();
  FakeTime::now += 4000000;
  context.SetPacing(480, 1000000, 5000, 125);
  // Eight seconds have passed since the start but four since the reset. Without the restart the 5
  // s interval would be over and the answer false.
  EXPECT_TRUE(context.TooSoon());
}

TEST_F(InterrupterPacing, PauseAndTrickleWordsSleepTheirTimes) {
  KlondaContext context;
  context.Pause(&context);
  context.Trickle(&context);  // trickle flag off: no sleep
  context.SetTrickle(true);
  context.Trickle(&context);  // no trickle program running: no sleep
  // Trickle sleeps when the flag is set and a program name is present. The name is static, so it
  // is cleared again below for the tests that follow.
  ProcessTable::s_trickle = "backup";
  context.Trickle(&context);
  ProcessTable::s_trickle = nullptr;
  EXPECT_EQ(FakeTime::sleeps, std::vector<unsigned long>({10, 125}));
  // 10 ms from Pause and 125 ms from the one effective Trickle.
  EXPECT_EQ(context.SleepTime().Microseconds(), 135000);
}

TEST(KlondaContextWords, OffersTheAgentsAnswers) {
  {
    // The context is the registered one for as long as it lives; the block ends its life so that
    // the last line can see the pointer cleared.
    KlondaContext context;
    EXPECT_EQ(AdviceListReceiver::context, &context);
    EXPECT_STREQ(context.InspectorSettings(), "HKEY_LOCAL_MACHINE\\Software\\Klonda\\CorvaneClient\\Settings\\");
    std::string made;
    // Joins its two arguments with a bar to show which was the base and which the name. The string
    // is static so that the returned pointer stays valid, but the next call overwrites it, hence
    // the copy into made each time.
    InspectorLocationMaker maker = [](const char* base, const char* name) -> void* {
      static std::string joined;
      joined = std::string(base) + "|" + name;
      return &joined;
    };
    made = *static_cast<std::string*>(context.InspectorSiteDataLocation(maker, "/d/site"));
    EXPECT_EQ(made, "/d/site|__Local");
    // A site's profile: "SiteVars" in its local folder, "Profile.htm" in the
    // site folder itself.
    testsupport::TempDir storage;
    // Drops any location set earlier, so the paths below come from this temporary folder; the
    // second release keeps the folder from being used after the test.
    StoragePath::ReleaseLocations();
    StoragePath::SetStorageLocation(FileLocation(storage.Path().c_str()));
    const std::string data = StoragePath::GetDataLocation().FullPathName();
    const SiteMap map(FileLocation(FileLocation(data.c_str()), "mysite"), Stringy("mysite"), URL(), SiteType(), 0,
                      Instant(), Instant(), 0, 0, 0, 0);
    made = *static_cast<std::string*>(context.InspectorProfileLocation(maker, &map));
    EXPECT_EQ(made, data + "/mysite/__Local|SiteVars");
    made = *static_cast<std::string*>(context.InspectorProfileFileLocation(maker, &map));
    EXPECT_EQ(made, data + "/mysite|Profile.htm");
    StoragePath::ReleaseLocations();

    InspectorLibraryList& list = InspectorLibraryList::The();
    const std::uint32_t count = list.Count();
    // An index equal to the count is the first one past the end and gives null. The list may be
    // empty, so entry 0 is checked conditionally.
    EXPECT_EQ(context.GetLibraryByIndex(count), nullptr);
    if (count) {
      EXPECT_EQ(context.GetLibraryByIndex(0), &list[0]);
    }

    // Owners that are not there answer "nothing".
    InspectorActionData action;
    EXPECT_FALSE(context.GetActiveActionData(&action));
    char name[1024];
    bool first = true;
    EXPECT_FALSE(context.GetProcessName(0, name, first));
    EXPECT_EQ(context.GetProcessChangeCount(), 0u);
    EXPECT_FALSE(context.IsAnyRestartPending());
  }
  EXPECT_EQ(AdviceListReceiver::context, nullptr);
}

class ConsoleUser : public ::testing::Test {
protected:
  void SetUp() override {
    m_savedFolder = consolefiles::s_xSocketFolder;
    m_savedUtmp = consolefiles::s_utmpFile;
    m_xFolder = m_folder.File("x11");
    m_utmp = m_folder.File("utmp");
    testsupport::RunCommand("mkdir '" + m_xFolder + "'");
    // These statics point into the fixture's own strings, which must not change during a test;
    // TearDown restores the old pointers before the strings are destroyed.
    consolefiles::s_xSocketFolder = m_xFolder.c_str();
    consolefiles::s_utmpFile = m_utmp.c_str();
  }
  void TearDown() override {
    consolefiles::s_xSocketFolder = m_savedFolder;
    consolefiles::s_utmpFile = m_savedUtmp;
  }
  void Utmp(const std::string& rows) {
    // Writes one 384-byte record per row in the field order of a Linux utmp entry. A row needs
    // exactly three bars, even when the host is empty. Short texts are padded with zero bytes,
    // while a 32-character user fills its field and leaves no terminator.
    testsupport::RunPython(
        "import struct, sys\n"
        "out = open(sys.argv[1] if len(sys.argv) > 1 else '" + m_utmp + "', 'wb')\n"
        "for line in sys.stdin.read().splitlines():\n"
        "    kind, tty, user, host = line.split('|')\n"
        "    out.write(struct.pack('<h2xi32s4s32s256shhiii4i20s', int(kind), 100, tty.encode(), b'', user.encode(),\n"
        "                          host.encode(), 0, 0, 0, 0, 0, 0, 0, 0, 0, b''))\n"
        "out.close()\n",
        rows);
  }

  testsupport::TempDir m_folder;
  std::string m_xFolder;
  std::string m_utmp;

private:
  const char* m_savedFolder;
  const char* m_savedUtmp;
};

TEST_F(ConsoleUser, TheFirstGraphicalLoginWhole) {
  struct Row {
    const char* name;
    std::string records;  // type|line|user|host, USER_PROCESS is 7, DEAD_PROCESS 8
    const char* user;     // null: no answer
  };
  // Fills the user field completely, so a reader that looked for a terminator would run on into
  // the host. The rows keep a pointer into this string, which therefore has to outlive them.
  const std::string longName(32, 'n');
  const std::vector<Row> rows = {
      {"line :0, a name longer than 8 bytes", "7|:0|administrator|\n", "administrator"},
      {"line console", "7|tty1|first|\n7|console|second|\n", "second"},
      {"host :0", "7|pts/0|remote|10.0.0.1\n7|pts/1|local|:0\n", "local"},
      {"dead entries skipped", "8|:0|gone|\n7|:0|here|\n", "here"},
      {"exactly 8 bytes", "7|:0|eightchr|\n", "eightchr"},
      {"the longest name", "7|:0|" + longName + "|\n", longName.c_str()},
      {"no graphical login", "7|tty1|text|\n7|pts/0|ssh|host\n", nullptr},
      {"a line that only begins with :0", "7|:01|other|\n", nullptr},
  };
  testsupport::WriteFile(m_xFolder + "/X0", "");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Utmp(row.records);
    const char* user = GetLocalUserOnConsole();
    if (row.user) {
      ASSERT_NE(user, nullptr);
      EXPECT_STREQ(user, row.user);
    } else {
      EXPECT_EQ(user, nullptr);
    }
  }
}

TEST_F(ConsoleUser, NoXServerNoUser) {
  // The login record alone would name a user, so the null answer comes from the missing X server.
  Utmp("7|:0|someone|\n");
  EXPECT_FALSE(GetXServerActive());
  EXPECT_EQ(GetLocalUserOnConsole(), nullptr);
  testsupport::WriteFile(m_xFolder + "/X1", "");
  EXPECT_FALSE(GetXServerActive());
  // X0-lock counts where X1 did not: the names are matched by how they begin, for display 0. A
  // folder that cannot be opened simply means no server.
  testsupport::WriteFile(m_xFolder + "/X0-lock", "");
  EXPECT_TRUE(GetXServerActive());
  consolefiles::s_xSocketFolder = "/nonexistent/folder";
  EXPECT_FALSE(GetXServerActive());
}

}  // namespace
