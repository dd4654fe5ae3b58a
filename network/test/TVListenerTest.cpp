#include "TVListener.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <unistd.h>

#include <string>

#include "AuthenticationHandler.h"
#include "CommandPollingManager.h"
#include "TestSupport.h"

namespace {

int g_arrivals = 0;
void CountArrival() { ++g_arrivals; }

using testsupport::BigEndianWord;

class TVListenerTest : public ::testing::Test {
protected:
  void SetUp() override {
    g_arrivals = 0;
    TVListener::The().SetArrivalHook(&CountArrival);
    for (int attempt = 0; attempt < 20 && m_port == 0; ++attempt) {
      const unsigned short port = testsupport::FreeLoopbackUdpPort();
      if (TVListener::The().ListenTo(port, INADDR_LOOPBACK)) m_port = port;
    }
    ASSERT_NE(m_port, 0);
  }
  void TearDown() override {
    TVListener::The().Shutdown();
    TVListener::The().SetArrivalHook(nullptr);
  }

  void Send(const std::string& bytes) const { testsupport::SendUdpToLoopback(m_port, bytes); }

  // Waits up to a second for the datagram to be readable.
  bool Take(ControlCommand* command) {
    for (int i = 0; i < 100; ++i) {
      if (TVListener::The().GetPendingMessage(command)) return true;
      ::usleep(10000);
    }
    return false;
  }

  unsigned short m_port = 0;
};

TEST_F(TVListenerTest, EveryAcceptedDatagramRunsTheArrivalHookOnce) {
  Send("KLD11" + BigEndianWord(1) + BigEndianWord(9) + BigEndianWord(7) + BigEndianWord(8) + "DONE");
  ASSERT_TRUE(Take(nullptr));  // a peek
  EXPECT_EQ(g_arrivals, 1);
  ControlCommand command;
  ASSERT_TRUE(TVListener::The().GetPendingMessage(&command));  // the stored one, no new arrival
  EXPECT_EQ(g_arrivals, 1);
  EXPECT_EQ(command.m_id, CommandId::GatherHash);
  EXPECT_EQ(command.m_argument1, 7u);
  EXPECT_EQ(command.m_argument2, 8u);

  Send("KLD10" + BigEndianWord(2) + BigEndianWord(1) + BigEndianWord(5) + "DONX");  // rejected
  Send("KLD10" + BigEndianWord(3) + BigEndianWord(7) + BigEndianWord(5) + "DONE");
  ASSERT_TRUE(Take(&command));
  EXPECT_EQ(command.m_id, CommandId::Register);
  EXPECT_EQ(g_arrivals, 2);
}

TEST(CommandPollingManagerTest, APollWithoutTransportFailsAndQueuesNothing) {
  CommandPollingManager& manager = CommandPollingManager::The();
  const std::uint32_t failed = manager.FailedPollCount();
  AuthenticationHandler authentication;
  manager.PollForCommands(authentication);
  EXPECT_EQ(manager.FailedPollCount(), failed + 1);
  manager.NewMessageArrived(CommandId::Register, 5, 0);
  manager.NewMessageArrived(CommandId::ResendReport, 6, 1, 2);
  const ControlCommand command = manager.GetPendingCommand();
  EXPECT_EQ(command.m_id, CommandId::None);
  EXPECT_EQ(command.m_argument1, 0u);
  EXPECT_EQ(command.m_argument2, 0u);
}

}  // namespace
