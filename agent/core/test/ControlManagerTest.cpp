/*
 * Exercises the process-wide ControlManager: recording a stop request, sleeping in slices that a
 * stop or a command can cut short, taking commands that arrive as UDP datagrams, and keeping
 * pending flags. Since all tests share that one object, the fixture restarts it around each of
 * them. Tests that need commands open a loopback listener first, send datagrams to its port, and
 * then look at the effect on Sleep, ThrowIfMessage or GetPendingCommand. Some use threads, a
 * signal or a child process, because stop requests and the destructor must work there too.
 */
#include "ControlManager.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "AdviceListReceiver.h"
#include "ControlAction.h"
#include "EMsg.h"
#include "InspectorContext.h"
#include "InspectorInterrupter.h"
#include "RunStateAccess.h"
#include "SettingsFiles.h"
#include "StopReason.h"
#include "TVListener.h"
#include "TestSupport.h"
#include "ThreadKiller.h"

namespace {

using Clock = std::chrono::steady_clock;
using runstate::MillisecondsSince;

// Generous bounds: these check behaviour (a sleep ends after about one
// slice, or lasts its whole time), not speed.
constexpr long long kSlice = 200;
// Added to upper time bounds only, so a slow machine does not fail a test. Lower bounds stay
// exact.
constexpr long long kSlack = 800;

class ControlManagerTest : public ::testing::Test {
protected:
  // A stop request left by an earlier test would otherwise end every sleep of this one at once.
  void SetUp() override { ControlManagerTestAccess::Restart(); }
  void TearDown() override {
    ControlManagerTestAccess::Restart();
    // Tests point this at contexts on their own stack, which no longer exist here.
    AdviceListReceiver::context = nullptr;
  }

  ControlManager& Manager() { return ControlManager::The(); }
};

struct StopRow {
  StopReason code;
  const char* text;
  // Differs from the code only for 15 and 16, the service manager requests, which are reported as
  // 0 but keep their description.
  StopReason reported;  // what GetStopReason gives
};

// The first 26 rows must stay in the order of stopDescriptions, because the test compares the two
// by index.
const StopRow kStopReasons[] = {
    {1, "No initial action site", 1},
    {2, "Initial registration failure", 2},
    {3, "Initial reset failure", 3},
    {4, "No action site", 4},
    {5, "Registration failure", 5},
    {6, "Reset failure", 6},
    {7, "Unexpected error", 7},
    {8, "Stop event detected", 8},
    {9, "Stop event detected while sleeping", 9},
    {10, "WM_QUIT message received", 10},
    {11, "Exit action while evaluating relevance", 11},
    {12, "Unexpected error while evaluating relevance", 12},
    {13, "WM_ENDSESSION message received", 13},
    {14, "WM_ENDSESSION message received while displaying UI", 14},
    {15, "Service manager stop request", 0},
    {16, "Service manager shutdown request", 0},
    {17, "Minimum system requirements not met", 17},
    {18, "Missing engine", 18},
    {19, "Incompatible engine", 19},
    {20, "Storage creation error", 20},
    {21, "Failed loading action site masthead", 21},
    {22, "Unexpected error loading action site masthead", 22},
    {23, "Failed loading action site from masthead", 23},
    {24, "Failed loading action site", 24},
    {25, "Unexpected error loading sites", 25},
    {26, "An instance of KLDClient.exe is already running", 26},
    // Codes in no row.
    {0, "No reason specified", 0},
    {27, "No reason specified", 27},
    {4294967295u, "No reason specified", 4294967295u},
};

TEST_F(ControlManagerTest, StopReasonTableAndDescriptions) {
  static_assert(sizeof stopDescriptions / sizeof stopDescriptions[0] == 26, "26 stop reasons");
  for (std::uint32_t i = 0; i < kStopDescriptionCount; ++i) {
    EXPECT_EQ(stopDescriptions[i].m_code, kStopReasons[i].code);
    EXPECT_STREQ(stopDescriptions[i].m_text, kStopReasons[i].text);
  }
  for (const StopRow& row : kStopReasons) {
    SCOPED_TRACE(row.code);
    ControlManagerTestAccess::Restart();
    // Code 0 stands for no request at all, so that row checks the idle state: the message loop
    // goes on and the kill flag is clear. Code 27 has no description, yet it stops the agent like
    // the others.
    if (row.code != 0) Manager().SetStopRequest(row.code);
    EXPECT_STREQ(Manager().GetStopReasonDescription(), row.text);
    EXPECT_EQ(Manager().GetStopReason(), row.reported);
    EXPECT_EQ(Manager().GetStopRequest(), row.code != 0);
    EXPECT_EQ(Manager().ServiceMessageLoop(), row.code == 0);
    EXPECT_EQ(ThreadKiller::m_kill.load(), row.code != 0);
  }
}

TEST_F(ControlManagerTest, FirstReasonIsKept) {
  Manager().SetStopRequest(stopreason::kRegistrationFailure);
  Manager().SetStopRequest(stopreason::kUnexpectedError);
  // Had this replaced the first reason, GetStopReason would give 0.
  Manager().SetStopRequest(stopreason::kServiceManagerStop);
  EXPECT_EQ(Manager().GetStopReason(), stopreason::kRegistrationFailure);
  EXPECT_STREQ(Manager().GetStopReasonDescription(), "Registration failure");
}

TEST_F(ControlManagerTest, FirstReasonIsKeptWhenThreadsRace) {
  std::atomic<bool> go{false};
  std::thread threads[8];
  for (std::uint32_t i = 0; i < 8; ++i) {
    threads[i] = std::thread([&go, i] {
      // Holds the threads back until all are started, so that their requests really compete.
      while (!go.load()) {
      }
      ControlManager::The().SetStopRequest(i + 1);
    });
  }
  go.store(true);
  for (std::thread& thread : threads) thread.join();
  const StopReason kept = Manager().GetStopReason();
  // Codes 1 to 8 are reported unchanged, so the result must be the code of one of the threads.
  // Which one wins is open.
  EXPECT_GE(kept, 1u);
  EXPECT_LE(kept, 8u);
  // Later requests never replace it.
  Manager().SetStopRequest(20);
  EXPECT_EQ(Manager().GetStopReason(), kept);
}

std::atomic<int> g_handled{0};

// Runs inside a signal handler, so SetStopRequest must keep to what is allowed there, which rules
// out taking a lock or allocating memory.
void StopOnSignal(int) {
  ControlManager::The().SetStopRequest(stopreason::kServiceManagerStop);
  g_handled.fetch_add(1);
}

TEST_F(ControlManagerTest, SignalHandlerStopIsSeenByAnotherThread) {
  g_handled.store(0);
  struct sigaction action {};
  // Keeps the old handler so that it can be put back once the worker has finished.
  struct sigaction previous {};
  action.sa_handler = StopOnSignal;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

  std::atomic<bool> seen{false};
  std::thread worker([&seen] {
    // The worker gives up after ten seconds, so a lost request fails the test instead of hanging
    // it.
    const auto start = Clock::now();
    while (!ThreadKiller::m_kill.load() && MillisecondsSince(start) < 10000) std::this_thread::yield();
    seen.store(ThreadKiller::m_kill.load());
  });
  // The handler has run on this thread by the time raise returns, so the worker sees a request
  // made by another thread.
  ASSERT_EQ(::raise(SIGUSR1), 0);
  worker.join();
  ::sigaction(SIGUSR1, &previous, nullptr);

  EXPECT_EQ(g_handled.load(), 1);
  EXPECT_TRUE(seen.load());
  EXPECT_TRUE(Manager().GetStopRequest());
  // Reason 15 is reported as 0, so only the stop flag and the description show that the request
  // was recorded.
  EXPECT_EQ(Manager().GetStopReason(), 0u);
  EXPECT_STREQ(Manager().GetStopReasonDescription(), "Service manager stop request");
}

TEST_F(ControlManagerTest, SleepLastsItsTimeWhenNothingHappens) {
  // No wait, less than one slice, and more than two slices.
  for (int milliseconds : {0, 199, 450}) {
    SCOPED_TRACE(milliseconds);
    const auto start = Clock::now();
    Manager().Sleep(milliseconds, true);
    const long long took = MillisecondsSince(start);
    EXPECT_GE(took, milliseconds);
    EXPECT_LT(took, milliseconds + kSlack);
  }
  const auto start = Clock::now();
  // A negative time counts as no wait and must not turn into a very long one.
  Manager().Sleep(-5, true);
  EXPECT_LT(MillisecondsSince(start), kSlack);
}

// Sleep's slices counted through its slice seam, not timed: the slices a
// duration splits into, and the end of the sleep at the slice after a stop
// request (made here by the slice wait itself, during the sleep).
std::vector<unsigned long> g_slices;
std::size_t g_stopInSlice = 0;  // 1-based; 0 never
// Stands in for the real wait and returns at once, so the 60000 ms rows cost no time. A request
// made here falls within the slice just recorded, and Sleep must notice it before starting
// another.
void RecordSlice(unsigned long milliseconds) {
  g_slices.push_back(milliseconds);
  if (g_slices.size() == g_stopInSlice) ControlManager::The().SetStopRequest(stopreason::kUnexpectedError);
}

TEST_F(ControlManagerTest, SleepSlices) {
  struct Row {
    int milliseconds;
    std::size_t stopInSlice;
    std::vector<unsigned long> slices;
  };
  // The last slice is the one shorter than 200 ms, so an exact multiple ends with an empty slice:
  // 400 gives 200, 200, 0. Zero and negative times still make one slice of 0. With a stop in slice
  // 3, 60000 ends after three slices.
  const Row rows[] = {
      {450, 0, {200, 200, 50}},
      {199, 0, {199}},
      {0, 0, {0}},
      {400, 0, {200, 200, 0}},
      {-5, 0, {0}},
      {60000, 3, {200, 200, 200}},
      {60000, 1, {200}},
      {250, 2, {200, 50}},
  };
  // The slice function is shared by the whole process, so it must be restored or later sleeps
  // would not wait.
  auto saved = ControlManagerTestAccess::SliceSleep();
  ControlManagerTestAccess::SliceSleep() = &RecordSlice;
  for (const Row& row : rows) {
    for (bool interruptible : {false, true}) {
      SCOPED_TRACE(std::to_string(row.milliseconds) + " stop in slice " + std::to_string(row.stopInSlice) +
                   (interruptible ? " interruptible" : ""));
      ControlManagerTestAccess::Restart();
      g_slices.clear();
      g_stopInSlice = row.stopInSlice;
      Manager().Sleep(row.milliseconds, interruptible);
      EXPECT_EQ(g_slices, row.slices);
    }
  }
  ControlManagerTestAccess::SliceSleep() = saved;
}

TEST_F(ControlManagerTest, SleepAfterStopReturnsAtOnce) {
  Manager().SetStopRequest(stopreason::kUnexpectedError);
  const auto start = Clock::now();
  Manager().Sleep(60000, false);
  Manager().Sleep(60000, true);
  // Less than a single slice for both calls together: a stop that is already set is noticed before
  // the first wait.
  EXPECT_LT(MillisecondsSince(start), kSlice);
}

TEST_F(ControlManagerTest, SleepEndsWithinOneSliceOfAStopRequest) {
  // The flag only concerns commands. A stop request ends both kinds of sleep.
  for (bool interruptible : {false, true}) {
    SCOPED_TRACE(interruptible);
    ControlManagerTestAccess::Restart();
    // The request comes at 300 ms, in the middle of the second slice, so the sleep should end at
    // about 400 ms.
    std::thread stopper([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      ControlManager::The().SetStopRequest(stopreason::kUnexpectedError);
    });
    const auto start = Clock::now();
    Manager().Sleep(60000, interruptible);
    const long long took = MillisecondsSince(start);
    stopper.join();
    EXPECT_GE(took, 300);
    EXPECT_LT(took, 300 + kSlice + kSlack);
  }
}

TEST_F(ControlManagerTest, InterruptibleSleepEndsWithinOneSliceOfACommand) {
  const unsigned short port = runstate::ListenOnLoopback();
  ASSERT_NE(port, 0);
  std::thread sender([port] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The values are a sequence number, the command id and the two command arguments. Id 9 comes
    // out as GatherHash below.
    testsupport::SendUdpToLoopback(port, runstate::CommandDatagram(1, 9, 77, 0xCAFEBABE));
  });
  const auto start = Clock::now();
  Manager().Sleep(60000, true);
  const long long took = MillisecondsSince(start);
  sender.join();
  EXPECT_GE(took, 300);
  EXPECT_LT(took, 300 + kSlice + kSlack);

  // The command that ended the sleep is still there for the main loop.
  ControlCommand command = Manager().GetPendingCommand();
  EXPECT_EQ(command.m_id, CommandId::GatherHash);
  EXPECT_EQ(command.m_argument1, 77u);
  EXPECT_EQ(command.m_argument2, 0xCAFEBABEu);
  // Taking a command removes it, so the next call finds none.
  EXPECT_EQ(Manager().GetPendingCommand().m_id, CommandId::None);
}

TEST_F(ControlManagerTest, SleepIgnoresACommandWhenNotInterruptible) {
  const unsigned short port = runstate::ListenOnLoopback();
  ASSERT_NE(port, 0);
  // Sent before the sleep starts, so the command is waiting during all of it and still must not
  // shorten it.
  testsupport::SendUdpToLoopback(port, runstate::CommandDatagram(2, 3, 0));
  const auto start = Clock::now();
  Manager().Sleep(600, false);
  EXPECT_GE(MillisecondsSince(start), 600);
  EXPECT_EQ(Manager().GetPendingCommand().m_id, CommandId::Refresh);
}

// Junk that comes during a sleep a command does not end is read all the same,
// so it cannot fill the socket's queue (256 small datagrams) and crowd out
// the commands after it.
TEST_F(ControlManagerTest, SleepNotInterruptibleStillReadsTheQueue) {
  const unsigned short port = runstate::ListenOnLoopback();
  ASSERT_NE(port, 0);
  std::thread sender([port] {
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    testsupport::SendUdpToLoopback(port, runstate::CommandDatagram(11, 3, 0));
    for (int i = 0; i < 400; ++i) {
      // Times are counted from the start so that delays do not add up. The last junk datagram is
      // due at about 650 ms, before the second command at 700 ms and the end of the sleep at 800
      // ms.
      std::this_thread::sleep_until(start + std::chrono::microseconds(50000 + 1500 * i));
      testsupport::SendUdpToLoopback(port, "junk");
    }
    std::this_thread::sleep_until(start + std::chrono::milliseconds(700));
    testsupport::SendUdpToLoopback(port, runstate::CommandDatagram(12, 6, 0));
  });
  Manager().Sleep(800, false);
  sender.join();
  // Both commands survive the junk and come out in the order they were sent.
  EXPECT_EQ(Manager().GetPendingCommand().m_id, CommandId::Refresh);
  EXPECT_EQ(Manager().GetPendingCommand().m_id, CommandId::GatherNow);
}

TEST_F(ControlManagerTest, ListenerOffNeitherShortensSleepNorReadsTheSocket) {
  const unsigned short port = runstate::ListenOnLoopback();
  ASSERT_NE(port, 0);
  // Only the manager's use of the listener is switched off. The socket stays open and goes on
  // receiving.
  ControlManagerTestAccess::SetListening(false);
  testsupport::SendUdpToLoopback(port, runstate::CommandDatagram(3, 6, 0));

  const auto start = Clock::now();
  Manager().Sleep(600, true);
  EXPECT_GE(MillisecondsSince(start), 600);
  EXPECT_NO_THROW(Manager().ThrowIfMessage());
  ControlCommand command = Manager().GetPendingCommand();
  EXPECT_EQ(command.m_id, CommandId::None);
  EXPECT_EQ(command.m_argument1, 0u);
  EXPECT_EQ(command.m_argument2, 0u);

  // The datagram stayed in the socket.
  ControlManagerTestAccess::SetListening(true);
  EXPECT_EQ(Manager().GetPendingCommand().m_id, CommandId::GatherNow);
}

TEST_F(ControlManagerTest, DatagramsThatAreNoCommandDoNotShortenSleep) {
  const unsigned short port = runstate::ListenOnLoopback();
  ASSERT_NE(port, 0);
  std::string shortForm = runstate::CommandDatagram(4, 1, 0);
  // Each entry breaks one thing, such as the length, the magic in the first five bytes or the end
  // marker after byte 17.
  const std::string junk[] = {
      "",
      "hello",
      shortForm.substr(0, 20),
      shortForm + "x",
      "KLD11" + shortForm.substr(5),            // the long form's magic on the short form
      shortForm.substr(0, 17) + "DONF",         // a wrong end marker
      runstate::CommandDatagram(4, 1, 0, 0).substr(0, 24) + "?",
  };
  // All are queued before the sleep, so it meets them while it is checking for commands.
  for (const std::string& bytes : junk) testsupport::SendUdpToLoopback(port, bytes);
  const auto start = Clock::now();
  Manager().Sleep(600, true);
  EXPECT_GE(MillisecondsSince(start), 600);
  EXPECT_EQ(Manager().GetPendingCommand().m_id, CommandId::None);
}

TEST_F(ControlManagerTest, ThrowIfMessage) {
  EXPECT_NO_THROW(Manager().ThrowIfMessage());

  const unsigned short port = runstate::ListenOnLoopback();
  ASSERT_NE(port, 0);
  EXPECT_NO_THROW(Manager().ThrowIfMessage());
  testsupport::SendUdpToLoopback(port, runstate::CommandDatagram(5, 12, 0));
  // Two passes show that ThrowIfMessage only looks at the command and leaves it for
  // GetPendingCommand.
  for (int peek = 0; peek < 2; ++peek) {
    try {
      Manager().ThrowIfMessage();
      ADD_FAILURE() << "no ControlAction for a waiting command";
    } catch (const InspectorInterruption& caught) {
      // The exception is caught by its base type, so the cast checks which type was really thrown.
      const ControlAction* action = dynamic_cast<const ControlAction*>(&caught);
      ASSERT_NE(action, nullptr);
      EXPECT_EQ(action->Value(), 10u);
      EXPECT_STREQ(caught.what(), "ControlAction");
      EXPECT_NE(dynamic_cast<const DeferredAction*>(&caught), nullptr);
    }
  }
  EXPECT_EQ(Manager().GetPendingCommand().m_id, CommandId::ResendReport);
  EXPECT_NO_THROW(Manager().ThrowIfMessage());

  Manager().SetStopRequest(stopreason::kUnexpectedError);
  // No command is waiting any more, so the stop request alone makes it throw.
  EXPECT_THROW(Manager().ThrowIfMessage(), ControlAction);
}

TEST_F(ControlManagerTest, CommandsTakenWhileUnregisteredForceARegistration) {
  struct Row {
    std::uint32_t id;
    bool forces;
  };
  // Ids 13, 0 and 4294967295 are still handed over unchanged, but they do not force a
  // registration.
  const Row rows[] = {{1, true}, {12, true}, {13, false}, {0, false}, {4294967295u, false}};
  std::uint32_t sequence = 100;
  for (const Row& row : rows) {
    for (bool unregistered : {false, true}) {
      SCOPED_TRACE(testing::Message() << row.id << (unregistered ? " unregistered" : " registered"));
      ControlManagerTestAccess::Restart();
      const unsigned short port = runstate::ListenOnLoopback();
      ASSERT_NE(port, 0);
      ControlManagerTestAccess::SetUnregistered(unregistered);
      // Each datagram gets a new sequence number, so none looks like a repeat of an earlier one.
      testsupport::SendUdpToLoopback(port, runstate::CommandDatagram(++sequence, row.id, 5));
      ControlCommand command = Manager().GetPendingCommand();
      EXPECT_EQ(static_cast<std::uint32_t>(command.m_id), row.id);
      EXPECT_EQ(command.m_argument1, 5u);
      EXPECT_EQ(command.m_argument2, 0u);
      // Both conditions are needed: the agent is unregistered and the command is one that forces.
      EXPECT_EQ(ControlManagerTestAccess::ForceRegisterSet(), unregistered && row.forces);
    }
  }
}

// An evaluation context with the interrupter part, as the agent's is.
class InterruptingContext : public InspectorContext, public InspectorInterrupterPort {
public:
  bool TooSoon() const override { return true; }
  void ThrowInterruptingEvent() const override {}
  // The timer counts in microseconds, hence the division.
  long long InterruptTimerMilliseconds() const { return m_interruptTimer.Elapsed() / 1000; }
};

class PlainContext : public InspectorContext {};

TEST_F(ControlManagerTest, NewMessageArrivedRestartsTheRunningInterruptTimer) {
  Manager().NewMessageArrived();  // no context: nothing happens

  PlainContext plain;
  AdviceListReceiver::context = &plain;
  Manager().NewMessageArrived();  // a context without an interrupter: nothing happens

  InterruptingContext context;
  AdviceListReceiver::context = &context;
  Manager().NewMessageArrived();
  EXPECT_EQ(context.InterruptTimerMilliseconds(), 0);  // never started: stays so

  context.StartTooSoonTimer();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Without this check the last expectation could pass on a timer that had never run.
  ASSERT_GE(context.InterruptTimerMilliseconds(), 300);
  Manager().NewMessageArrived();
  // The timer had already reached 300 ms, so a lower reading means it was restarted.
  EXPECT_LT(context.InterruptTimerMilliseconds(), 300);
}

TEST_F(ControlManagerTest, PendingFlags) {
  EXPECT_FALSE(Manager().GetGatherAllPending());
  Manager().SetGatherAllPending(true);
  EXPECT_TRUE(Manager().GetGatherAllPending());
  EXPECT_FALSE(Manager().GetGatherSelectedPending());
  Manager().SetGatherSelectedPending(true);
  EXPECT_TRUE(Manager().GetGatherSelectedPending());
  // Clearing one gather flag must leave the other set.
  Manager().SetGatherAllPending(false);
  EXPECT_FALSE(Manager().GetGatherAllPending());
  EXPECT_TRUE(Manager().GetGatherSelectedPending());

  Manager().ForceRegister();
  Manager().ForceRelaySelect();
  EXPECT_TRUE(ControlManagerTestAccess::ForceRegisterSet());
  EXPECT_TRUE(ControlManagerTestAccess::ForceRelaySelectSet());

  EXPECT_FALSE(Manager().GetClientResetPending());
  Manager().SetSoftClientResetPending();
  EXPECT_TRUE(Manager().GetClientResetPending());
  // A soft reset sets only the general flag, while clearing removes both the general and the hard
  // one.
  EXPECT_FALSE(Manager().GetHardClientResetPending());
  Manager().SetHardClientResetPending();
  EXPECT_TRUE(Manager().GetHardClientResetPending());
  Manager().ClearClientResetPending();
  EXPECT_FALSE(Manager().GetClientResetPending());
  EXPECT_FALSE(Manager().GetHardClientResetPending());
}

TEST_F(ControlManagerTest, DestructorWritesItsDebugLineAtExit) {
  testsupport::TempDir dir;
  const std::string log = dir.File("debug.log");
  settingsfiles::SettingsFiles settings;
  // Written before the fork so that the child finds them when SetLogDetail runs.
  SetSettingValueString("_KLDClient_EMsg_Detail", "10");
  SetSettingValueString("_KLDClient_EMsg_File", log.c_str());

  // The destructor runs only when a process exits, so a child does that while the test goes on and
  // reads its log.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    EMsg::SetLogDetail();
    ControlManager::The();
    std::exit(0);  // runs the destructors of the process-wide objects
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  const std::string text = testsupport::ReadFile(log);
  // Searched for within the text, because other output may come before it on the line or in the
  // file.
  EXPECT_NE(text.find(": DebugMessage (ControlManager destructor)\n"), std::string::npos) << text;
}

}  // namespace
