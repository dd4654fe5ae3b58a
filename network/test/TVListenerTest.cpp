#include "TVListener.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "CommandPollingManager.h"
#include "NetworkServices.h"
#include "TestSupport.h"

namespace {

int g_arrivals = 0;
std::vector<std::string> g_lines;

void Record(const char* what, std::uint32_t command, std::uint32_t argument1, std::uint32_t argument2,
            const char* tail) {
  g_lines.push_back(std::string(what) + " " + std::to_string(command) + " " + std::to_string(argument1) + " " +
                    std::to_string(argument2) + tail);
}

class TVListenerTest : public ::testing::Test {
protected:
  void SetUp() override {
    g_arrivals = 0;
    g_lines.clear();
    NetworkServices& services = TheNetworkServices();
    services.m_newCommandArrived = [](std::uint32_t c, std::uint32_t a1, std::uint32_t a2, bool used) {
      Record("NewCommandArrived", c, a1, a2, used ? " (used)" : " (not used)");
    };
    services.m_newCommandUsed = [](std::uint32_t c, std::uint32_t a1, std::uint32_t a2) {
      Record("NewCommandUsed", c, a1, a2, "");
    };
    TVListener::The().SetArrivalHook([] { ++g_arrivals; });
    Listen();
  }
  void TearDown() override {
    TVListener::The().Shutdown();
    TVListener::The().SetArrivalHook(nullptr);
    TheNetworkServices() = NetworkServices();
  }

  void Listen() {
    m_port = 0;
    for (int attempt = 0; attempt < 20 && m_port == 0; ++attempt) {
      const unsigned short port = testsupport::FreeLoopbackUdpPort();
      if (TVListener::The().ListenTo(port, INADDR_LOOPBACK)) m_port = port;
    }
    ASSERT_NE(m_port, 0);
  }

  // Sends the datagrams that the python expressions make, in order, from
  // the source address, then a marker datagram; takes commands until the
  // marker comes and returns the log lines before it.
  std::vector<std::string> SendAndTake(const std::vector<std::string>& datagrams, const char* source = "127.0.0.1") {
    static std::uint32_t marker = 3000000000u;
    ++marker;
    std::string list;
    for (const std::string& d : datagrams) list += d + ", ";
    testsupport::RunPython(std::string("import socket, struct\n"
                                       "def f1(s, c, a): return b'KLD10' + struct.pack('>III', s, c, a) + b'DONE'\n"
                                       "def f2(s, c, a, b): return b'KLD11' + struct.pack('>IIII', s, c, a, b) + b'DONE'\n"
                                       "k = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
                                       "k.bind(('") +
                           source + "', 0))\n" + "for d in [" + list + "f1(" + std::to_string(marker) +
                           ", 1, 0)]:\n  k.sendto(d, ('127.0.0.1', " + std::to_string(m_port) + "))\n");
    g_lines.clear();
    const std::string end = "NewCommandArrived 1 0 0 (used)";
    for (int i = 0; i < 400; ++i) {
      ControlCommand command;
      if (TVListener::The().GetPendingMessage(&command)) {
        if (!g_lines.empty() && g_lines.back() == end) break;
      } else {
        ::usleep(5000);
      }
    }
    EXPECT_FALSE(g_lines.empty() || g_lines.back() != end) << "the marker did not come";
    if (!g_lines.empty() && g_lines.back() == end) g_lines.pop_back();
    return g_lines;
  }

  // Waits up to two seconds for a datagram to be readable.
  bool Wait(ControlCommand* command) {
    for (int i = 0; i < 400; ++i) {
      if (TVListener::The().GetPendingMessage(command)) return true;
      ::usleep(5000);
    }
    return false;
  }

  unsigned short m_port = 0;
};

using Lines = std::vector<std::string>;

TEST_F(TVListenerTest, OnlyTheTwoFormsAreAcceptedEachSequenceOnceInFive) {
  struct Case {
    const char* what;
    std::vector<std::string> datagrams;
    Lines lines;
  };
  const std::vector<Case> cases = {
      {"form 1", {"f1(100, 4, 7)"}, {"NewCommandArrived 4 7 0 (used)"}},
      {"form 2", {"f2(101, 9, 5, 6)"}, {"NewCommandArrived 9 5 6 (used)"}},
      {"wrong lengths",
       {"b''", "f1(102, 1, 1)[:20]", "f1(103, 1, 1) + b'x'", "f2(104, 1, 1, 1)[:24]", "f2(105, 1, 1, 1) + b'x'",
        "f2(106, 1, 1, 1) * 8"},
       {}},
      {"swapped magics and a lower-case end",
       {"b'KLD11' + f1(107, 1, 1)[5:]", "b'KLD10' + f2(108, 1, 1, 1)[5:]", "f1(109, 1, 1)[:17] + b'done'",
        "f2(110, 1, 1, 1)[:21] + b'DONe'"},
       {}},
      {"commands 0 and 13 pass unchecked", {"f1(111, 0, 1)", "f2(112, 13, 1, 2)"},
       {"NewCommandArrived 0 1 0 (used)", "NewCommandArrived 13 1 2 (used)"}},
      {"sequences 0 and 4294967295", {"f1(0, 3, 0)", "f1(4294967295, 3, 1)"},
       {"NewCommandArrived 3 0 0 (used)", "NewCommandArrived 3 1 0 (used)"}},
      {"the same sequence twice, other command and form", {"f1(200, 2, 1)", "f2(200, 6, 1, 1)"},
       {"NewCommandArrived 2 1 0 (used)"}},
      {"four others, then the first again", {"f1(300, 1, 1)", "f1(301, 1, 2)", "f1(302, 1, 3)", "f1(303, 1, 4)",
                                             "f1(300, 1, 5)"},
       {"NewCommandArrived 1 1 0 (used)", "NewCommandArrived 1 2 0 (used)", "NewCommandArrived 1 3 0 (used)",
        "NewCommandArrived 1 4 0 (used)"}},
      {"six others, then the first again",
       {"f1(400, 1, 1)", "f1(401, 1, 2)", "f1(402, 1, 3)", "f1(403, 1, 4)", "f1(404, 1, 5)", "f1(405, 1, 6)",
        "f1(400, 1, 7)"},
       {"NewCommandArrived 1 1 0 (used)", "NewCommandArrived 1 2 0 (used)", "NewCommandArrived 1 3 0 (used)",
        "NewCommandArrived 1 4 0 (used)", "NewCommandArrived 1 5 0 (used)", "NewCommandArrived 1 6 0 (used)",
        "NewCommandArrived 1 7 0 (used)"}},
  };
  for (const char* source : {"127.0.0.1", "127.0.0.2"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " from " + source);
      std::vector<std::string> datagrams = c.datagrams;
      // Fresh sequence numbers for the second sender.
      if (std::string(source) != "127.0.0.1")
        for (std::string& d : datagrams)
          if (d.find('(') != std::string::npos && d.find("(0,") == std::string::npos &&
              d.find("4294967295") == std::string::npos)
            d.replace(d.find('(') + 1, 0, "10000 + ");
      EXPECT_EQ(SendAndTake(datagrams, source), c.lines);
    }
  }
  // The window outlives the socket.
  EXPECT_EQ(SendAndTake({"f1(600, 1, 7)"}), Lines{"NewCommandArrived 1 7 0 (used)"});
  TVListener::The().Shutdown();
  Listen();
  EXPECT_EQ(SendAndTake({"f1(600, 1, 7)", "f1(601, 1, 8)"}), Lines{"NewCommandArrived 1 8 0 (used)"});
}

TEST_F(TVListenerTest, APeekKeepsTheCommandUntilItIsTakenAndShutdownDropsIt) {
  testsupport::SendUdpToLoopback(m_port, "KLD11" + testsupport::BigEndianWord(700) + testsupport::BigEndianWord(9) +
                                             testsupport::BigEndianWord(7) + testsupport::BigEndianWord(8) + "DONE");
  ASSERT_TRUE(Wait(nullptr));
  EXPECT_TRUE(TVListener::The().GetPendingMessage(nullptr));  // no second read
  EXPECT_EQ(g_arrivals, 1);
  ControlCommand command;
  ASSERT_TRUE(TVListener::The().GetPendingMessage(&command));
  EXPECT_EQ(command.m_id, CommandId::GatherHash);
  EXPECT_EQ(command.m_argument1, 7u);
  EXPECT_EQ(command.m_argument2, 8u);
  EXPECT_EQ(g_lines, (Lines{"NewCommandArrived 9 7 8 (not used)", "NewCommandUsed 9 7 8"}));
  EXPECT_FALSE(TVListener::The().GetPendingMessage(&command));

  testsupport::SendUdpToLoopback(m_port, "KLD10" + testsupport::BigEndianWord(701) + testsupport::BigEndianWord(7) +
                                             testsupport::BigEndianWord(5) + "DONE");
  ASSERT_TRUE(Wait(nullptr));
  TVListener::The().Shutdown();
  EXPECT_FALSE(TVListener::The().GetPendingMessage(&command));
  EXPECT_FALSE(TVListener::The().GetPendingMessage(nullptr));
  EXPECT_EQ(g_arrivals, 2);
}

TEST_F(TVListenerTest, ACommandByUDPAndThenByPollRunsOnce) {
  CommandPollingManager::The().ApplyReply("x-kld-command-register: 801\n");  // waiting, not yet taken
  EXPECT_EQ(SendAndTake({"f1(801, 7, 0)", "f1(802, 4, 3)"}),
            (Lines{"NewCommandArrived 7 0 0 (used)", "NewCommandArrived 4 3 0 (used)"}));
  CommandPollingManager::The().ApplyReply("x-kld-command-register: 801\nx-kld-command-forcerefresh: 802 3\n");
  EXPECT_EQ(CommandPollingManager::The().GetPendingCommand().m_id, CommandId::None);
}

// A peek reads all that is queued, junk and repeats dropped, the commands
// held up to their room; they are taken in the order they came, then the
// rest from the socket.
TEST_F(TVListenerTest, APeekReadsTheQueueAndHoldsItsCommandsInOrder) {
  testsupport::RunPython("import os, socket, struct\n"
                         "k = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
                         "def f2(s): return b'KLD11' + struct.pack('>IIII', s, 9, s, 4) + b'DONE'\n"
                         "junk = [os.urandom(n % 130) for n in range(60)] + [f2(900)[:24], f2(900)[:21] + b'done']\n"
                         "for d in junk + [f2(901), f2(901)] + junk + [f2(s) for s in range(902, 921)]:\n"
                         "  k.sendto(d, ('127.0.0.1', " +
                         std::to_string(m_port) + "))\n");
  Lines held, taken;
  for (std::uint32_t s = 901; s < 901 + TVListener::kMostHeldCommands; ++s) {
    held.push_back("NewCommandArrived 9 " + std::to_string(s) + " 4 (not used)");
    taken.push_back("NewCommandUsed 9 " + std::to_string(s) + " 4");
  }
  for (std::uint32_t s = 901 + TVListener::kMostHeldCommands; s <= 920; ++s)
    taken.push_back("NewCommandArrived 9 " + std::to_string(s) + " 4 (used)");
  ASSERT_TRUE(TVListener::The().GetPendingMessage(nullptr));
  EXPECT_EQ(g_lines, held);
  g_lines.clear();
  ControlCommand command;
  while (TVListener::The().GetPendingMessage(&command)) {
  }
  EXPECT_EQ(g_lines, taken);
  EXPECT_EQ(g_arrivals, 20);
}

// Opening the listener again where it listens keeps the socket, what is
// queued on it and a command already read; another port closes it.
TEST_F(TVListenerTest, ListeningAgainOnTheSamePortKeepsTheSocket) {
  const auto datagram = [](std::uint32_t sequence) {
    return "KLD10" + testsupport::BigEndianWord(sequence) + testsupport::BigEndianWord(6) +
           testsupport::BigEndianWord(0) + "DONE";
  };
  testsupport::SendUdpToLoopback(m_port, datagram(950));
  ASSERT_TRUE(TVListener::The().GetPendingMessage(nullptr));
  testsupport::SendUdpToLoopback(m_port, datagram(951));
  g_lines.clear();
  EXPECT_TRUE(TVListener::The().ListenTo(m_port, INADDR_LOOPBACK));
  ControlCommand command;
  EXPECT_TRUE(TVListener::The().GetPendingMessage(&command));
  EXPECT_TRUE(TVListener::The().GetPendingMessage(&command));
  EXPECT_EQ(g_lines, (Lines{"NewCommandUsed 6 0 0", "NewCommandArrived 6 0 0 (used)"}));

  const unsigned short old = m_port;
  testsupport::SendUdpToLoopback(old, datagram(952));
  ASSERT_TRUE(TVListener::The().GetPendingMessage(nullptr));
  Listen();  // another port, which closes the socket on the old one
  ASSERT_NE(m_port, old);
  EXPECT_FALSE(TVListener::The().GetPendingMessage(&command));
  const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(old);
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(probe, reinterpret_cast<const sockaddr*>(&local), sizeof local), 0) << "the old port is held";
  ::close(probe);
}

TEST(TVListenerStateTest, APortInUseFailsTheSetupAndLeavesNoSocket) {
  g_lines.clear();
  TheNetworkServices().m_debugMessage = [](const char* text) { g_lines.push_back(text); };
  const int holder = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<const sockaddr*>(&local), sizeof local), 0);
  socklen_t length = sizeof local;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&local), &length);
  TVListener::The().Shutdown();
  g_lines.clear();
  EXPECT_FALSE(TVListener::The().ListenTo(ntohs(local.sin_port), INADDR_LOOPBACK));
  EXPECT_EQ(TVListener::The().GetListenerState(), ListenerState::BindFailed);
  EXPECT_EQ(g_lines, (Lines{"ShutdownListener nop", "SetupListener", "ListenerState: BindFailed"}));
  ControlCommand command;
  EXPECT_FALSE(TVListener::The().GetPendingMessage(&command));
  EXPECT_EQ(ListenerStateName(static_cast<ListenerState>(9)), std::string("Unknown"));
  ::close(holder);
  TheNetworkServices() = NetworkServices();
}

}  // namespace
