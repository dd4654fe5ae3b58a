#include "CommandPollingManager.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AuthenticationHandler.h"
#include "FileLocation.h"
#include "HttpTestPeers.h"
#include "NetworkServices.h"
#include "StoragePath.h"
#include "TestSupport.h"

namespace {

using httptest::Plan;
using httptest::PlanEntry;
using httptest::ScriptedServer;

// What the agent core would give the poll.
struct Agent {
  std::string registrationUrl;
  std::vector<std::pair<std::string, std::uint32_t>> sites;
  std::vector<std::string> log;
};
Agent g_agent;

void InstallAgent() {
  NetworkServices& services = TheNetworkServices();
  services.m_lastAttemptedRegistrationUrl = [] { return Stringy(g_agent.registrationUrl.c_str()); };
  services.m_computerId = [] { return std::uint32_t{42}; };
  services.m_logEntry = [](const char* text) { g_agent.log.push_back(text); };
  services.m_forEachSite = [](const NetworkServices::SiteVisitor& visit) {
    for (const auto& [url, version] : g_agent.sites)
      if (visit(ConstData(url), version)) return;
  };
}

// The data folder every poll of this process writes its reply file into.
const testsupport::TempDir& Storage() {
  static testsupport::TempDir storage;
  static const bool set = (StoragePath::SetStorageLocation(FileLocation(storage.Path().c_str())), true);
  (void)set;
  return storage;
}

std::vector<std::string> DataFolderFiles() {
  std::vector<std::string> names;
  if (DIR* folder = ::opendir((Storage().Path() + "/__KLDData").c_str())) {
    while (dirent* entry = ::readdir(folder))
      if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    ::closedir(folder);
  }
  return names;
}

std::string Command(const ControlCommand& command) {
  return std::to_string(static_cast<std::uint32_t>(command.m_id)) + " " + std::to_string(command.m_argument1) + " " +
         std::to_string(command.m_argument2);
}

// Every waiting command, in the order they are handed out.
std::vector<std::string> Drain() {
  std::vector<std::string> commands;
  for (ControlCommand command = CommandPollingManager::The().GetPendingCommand(); command.m_id != CommandId::None;
       command = CommandPollingManager::The().GetPendingCommand())
    commands.push_back(Command(command));
  return commands;
}

std::string Crc32(const std::string& text) {
  return testsupport::RunPython(
      "import sys, crcmod.predefined\n"
      "f = crcmod.predefined.mkCrcFun('crc-32-bzip2')\n"
      "sys.stdout.write(str(f(sys.stdin.buffer.read())))\n",
      text);
}

std::string Ok(const std::string& body) { return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body; }

TEST(CommandPollingManagerTest, PollRepliesBecomeCommandsInTheirOrderEachSequenceOnce) {
  Storage();
  InstallAgent();
  const std::string siteA = "http://site.example/Gather/a";
  const std::string siteB = "http://other.example/b";
  g_agent.sites = {{siteB, 4}, {siteA, 3}};
  auto gather = [&](std::uint32_t version) { return "9 " + std::to_string(version) + " " + Crc32(siteA); };

  struct Case {
    const char* what;
    std::string reply;  // the whole HTTP reply
    std::vector<std::string> commands;
    const char* log;  // the client log line, "" for none
  };
  const std::vector<Case> cases = {
      {"register", Ok("x-kld-command-register: 5\r\n"), {"7 0 0"}, ""},
      {"the same sequence again", Ok("x-kld-command-register: 5\r\n"), {}, ""},
      {"a new sequence", Ok("x-kld-command-register:\t6"), {"7 0 0"}, ""},
      {"not at a line start, other case, trailing blank",
       Ok("note x-kld-command-register: 7\nX-KLD-Command-Register: 8\nx-kld-command-register: 9 \n"), {}, ""},
      {"forcerefresh alone", Ok("x-kld-command-forcerefresh: 9\r"), {"4 0 0"}, ""},
      {"forcerefresh with letters", Ok("x-kld-command-forcerefresh: 10 abc\n"), {"4 0 0"}, ""},
      {"forcerefresh with a version", Ok("x-kld-command-forcerefresh: 11 1234\r\n"), {"4 1234 0"}, ""},
      {"resendreport", Ok("x-kld-command-resendreport: 20 1 2\r\n"), {"12 1 2"}, ""},
      // Lines that are not applied do not stop the site versions of the
      // same reply.
      {"bad resendreport lines, then a site version",
       Ok("x-kld-command-resendreport: 21 1\r\nx-kld-command-siteversion: " + siteA + " 5\r\n"), {gather(5)}, ""},
      {"resendreport sequence 0", Ok("x-kld-command-resendreport: 0 1 2\n"), {}, ""},
      {"resendreport seen before", Ok("x-kld-command-resendreport: 20 3 4\n"), {}, ""},
      {"resendreport not a number", Ok("x-kld-command-resendreport: 22 x 2\n"), {}, ""},
      {"resendreport beyond 32 bits", Ok("x-kld-command-resendreport: 4294967296 1 2\n"), {}, ""},
      {"resendreport, more after argument 2", Ok("x-kld-command-resendreport: 23 3 4 5\n"), {"12 3 4"}, ""},
      {"two versions of one site collapse into the higher",
       Ok("x-kld-command-siteversion: " + siteA + " 5\nx-kld-command-siteversion:  " + siteA + "\t7 \t\n"), {gather(7)},
       ""},
      {"a site already at that version, a URL no site has, version 0, no version",
       Ok("x-kld-command-siteversion: " + siteB + " 4\rx-kld-command-siteversion: http://nowhere/ 9\r"
          "x-kld-command-siteversion: " + siteA + " 0\rx-kld-command-siteversion: " + siteA + "\r"
          "x-kld-command-siteversion: 7\r"),
       {}, ""},
      {"the URL in other letter case matches the site",
       Ok("x-kld-command-siteversion: HTTP://SITE.example/gather/A 8\n"), {gather(8)}, ""},
      {"register, forcerefresh and resendreport come first, in that order",
       Ok("x-kld-command-siteversion: " + siteA + " 9\nx-kld-command-resendreport: 30 5 6\n"
          "x-kld-command-forcerefresh: 31 2\nx-kld-command-register: 32\n"),
       {"7 0 0", "4 2 0", "12 5 6", gather(9)}, ""},
      {"an empty body", Ok(""), {}, ""},
      {"a body of 1 MiB or more",
       "HTTP/1.0 200 OK\r\n\r\nx-kld-command-register: 40\n" + std::string(1048576, 'x'), {}, ""},
      // Refused before its body is read: ignored as a large reply is.
      {"a stated length of 10^12",
       "HTTP/1.0 200 OK\r\nContent-Length: 1000000000000\r\n\r\nx-kld-command-register: 42\n", {}, ""},
      {"not found", "HTTP/1.0 404 Not Found\r\nContent-Length: 29\r\n\r\nx-kld-command-register: 41\r\n", {},
       "PollForCommands: GetURL failed"},
  };
  testsupport::TempDir dir;
  std::vector<std::string> entries;
  for (const Case& c : cases) entries.push_back(PlanEntry(c.reply));
  ScriptedServer server(dir.Path(), Plan(entries));
  ASSERT_TRUE(server.Ok());
  g_agent.registrationUrl = server.URL("/cgi-bin/register");
  AuthenticationHandler authentication;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_agent.log.clear();
    CommandPollingManager::The().PollForCommands(authentication);
    EXPECT_EQ(Drain(), c.commands);
    EXPECT_EQ(g_agent.log, std::string(c.log).empty() ? std::vector<std::string>{} : std::vector<std::string>{c.log});
    EXPECT_TRUE(DataFolderFiles().empty()) << DataFolderFiles()[0];
    const std::string request = server.Request(n++);
    EXPECT_EQ(request.substr(0, request.find("\r\n")),
              "GET /cgi-bin/register?RequestType=FetchCommands&ComputerID=42 HTTP/1.0");
  }
}

TEST(CommandPollingManagerTest, ARefusedConnectionIsAFailedPollAndLeavesNoFile) {
  Storage();
  InstallAgent();
  g_agent.log.clear();
  g_agent.registrationUrl = "http://127.0.0.1:" + std::to_string(httptest::FreePort("127.0.0.1")) + "/register";
  const std::uint32_t failed = CommandPollingManager::The().FailedPollCount();
  AuthenticationHandler authentication;
  CommandPollingManager::The().PollForCommands(authentication);
  EXPECT_EQ(CommandPollingManager::The().FailedPollCount(), failed + 1);
  EXPECT_EQ(g_agent.log, std::vector<std::string>{"PollForCommands: GetURL failed"});
  EXPECT_TRUE(Drain().empty());
  EXPECT_TRUE(DataFolderFiles().empty());
}

TEST(CommandPollingManagerTest, ACommandThatCameByUDPIsNotRepeatedByThePoll) {
  CommandPollingManager& manager = CommandPollingManager::The();
  // Seen by UDP first: the poll's line with that sequence is old news.
  manager.NewMessageArrived(CommandId::ForceRefresh, 9, 0);
  manager.ApplyReply("x-kld-command-forcerefresh: 9 5\n");
  EXPECT_TRUE(Drain().empty());
  // Found by poll first, then by UDP before the main loop took it.
  manager.ApplyReply("x-kld-command-forcerefresh: 10 5\nx-kld-command-register: 3\nx-kld-command-resendreport: 4 1 1");
  manager.NewMessageArrived(CommandId::ForceRefresh, 10, 5);
  manager.NewMessageArrived(CommandId::Register, 3, 0);
  manager.NewMessageArrived(CommandId::ResendReport, 4, 1, 1);
  EXPECT_TRUE(Drain().empty());
  // Other commands change nothing.
  manager.ApplyReply("x-kld-command-register: 5");
  manager.NewMessageArrived(CommandId::GatherHash, 5, 0);
  EXPECT_EQ(Drain(), std::vector<std::string>{"7 0 0"});
}

}  // namespace
