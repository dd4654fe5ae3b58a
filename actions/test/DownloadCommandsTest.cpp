/*
 * Runs short action scripts through the download, prefetch and utility commands and compares their
 * log lines, the failed flag and the files on disk. The first test needs no network: it gives the
 * run a ready list of collected files and checks which entry a line consumes. The others use
 * "download now", which fetches during the run, against nginx or a bare listening socket. The log
 * gathers in the fixture's services, so a test clears it between scripts.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ActionTestSupport.h"
#include "HttpTestPeers.h"
#include "TestSupport.h"

namespace {

using actiontest::RecordingServices;
using actiontest::ScriptedEvaluator;
using actiontest::ScriptRun;
using testsupport::TempDir;
using Log = std::vector<std::string>;


struct DownloadCase {
  const char* script;
  bool failed;
  Log log;  // each entry ends " (remedon 1234)"
};

// The temporary folder itself is the site folder, with __Download beneath it. Services and
// evaluator are members, so a test sets the rate, the stop flag or the substitution answers before
// it runs a script.
class DownloadCommandsTest : public ::testing::Test {
protected:
  void SetUp() override { ::mkdir(dir.File("__Download").c_str(), 0700); }

  // The pre-pass's list: entry 0 required, entry 1 not, entry 2 named.
  static void Listed(DownloadList& list) {
    // Positions matter: the first download or prefetch line takes entry 0 and the next line entry
    // 1. Entry 2 carries the name tool.bin, which is what the utility cases look up.
    list.Add(ConstData("http://h/a"), ConstData("size:1"), ConstData("sha1:x"), ConstData(), true);
    list.Add(ConstData("http://h/b"), ConstData("size:1"), ConstData("sha1:x"), ConstData(), false);
    list.Add(ConstData("http://h/c"), ConstData("size:1"), ConstData("sha1:x"), ConstData("tool.bin"), true);
  }

  RecordingServices services;
  ScriptedEvaluator evaluator;
  TempDir dir;
};

// The utility cases take either slash after __Download, but the folder's letter case must match,
// the separator must be there and the name must be in the list: tool.bin is, other.bin is not. A
// bare "download" is logged with a blank after it.
TEST_F(DownloadCommandsTest, CollectedAheadAndRefusedLines) {
  const DownloadCase cases[] = {
      {"download http://h/a", false, {"Command succeeded (Using download manager collected file) download http://h/a"}},
      {"download save open http://h/a", false,
       {"Command succeeded (Using download manager collected file) download save open http://h/a"}},
      {"download as x http://h/a", false,
       {"Command succeeded (Using download manager collected file) download as x http://h/a"}},
      // The second download-type line reads the second entry, which the
      // pre-pass found in a branch that did not run.
      {"download http://h/a\ndownload http://h/b", true,
       {"Command succeeded (Using download manager collected file) download http://h/a",
        "Command failed (File was not marked for prefetch in download pre-pass 'http://h/b') download http://h/b"}},
      {"download", true, {"Command failed (No URL to download) download "}},
      {"download save now", true, {"Command failed (No URL to download) download save now"}},
      {"download now as", true, {"Command failed (No name for download) download now as "}},
      {"download now FILE:///etc/passwd", true,
       {"Command failed (Can't download local file 'FILE:///etc/passwd') download now FILE:///etc/passwd"}},
      {"download now {nope}", true,
       {"Command failed (Relevance substitution failed) download now {nope}"}},
      {"prefetch a sha1:x size:1 http://h/a", false,
       {"Command succeeded (Prefetch download manager collected file) prefetch a sha1:x size:1 http://h/a"}},
      {"prefetch a sha1:x size:1 file:/a", true,
       {"Command failed (Can't download local file 'file:/a') prefetch a sha1:x size:1 file:/a"}},
      {"prefetch a sha1:x size:1", true,
       {"Command failed (Missing <name> sha1:<value> size:<value> <url> for prefetch) prefetch a sha1:x size:1"}},
      {"utility __Download/tool.bin", false, {}},
      {"utility __Download\\tool.bin", false, {}},
      {"utility __download/tool.bin", true,
       {"Command failed (Unable to mark download as utility.) utility __download/tool.bin"}},
      {"utility __Download/other.bin", true,
       {"Command failed (Unable to mark download as utility.) utility __Download/other.bin"}},
      {"utility __Downloadtool.bin", true,
       {"Command failed (Unable to mark download as utility.) utility __Downloadtool.bin"}},
  };
  for (const DownloadCase& c : cases) {
    services.log.clear();
    Stringy site(dir.Path().c_str());
    ScriptRun run(c.script, &site);
    // The list has to be in place before RunToEnd, because these download lines are answered from
    // it and fetch nothing.
    Listed(run.downloads);
    run.RunToEnd();
    EXPECT_EQ(run.failed, c.failed) << c.script;
    Log expected;
    for (const std::string& line : c.log) expected.push_back(line + " (remedon 1234)");
    EXPECT_EQ(services.log, expected) << c.script;
    // rfind with position 0 tests for a prefix. Entry 2 must be marked after a successful utility
    // line and stay unmarked after the other scripts, failed utility lines included.
    bool utility = std::string(c.script).rfind("utility", 0) == 0 && !c.failed;
    EXPECT_EQ(run.downloads.GetDownloadFileInfo(2).m_utility, utility) << c.script;
  }
}

TEST_F(DownloadCommandsTest, FetchNowFromAServer) {
  std::string root = dir.File("root");
  ::mkdir(root.c_str(), 0700);
  std::string body(100000, 'x');
  // Every seventh byte becomes a letter that depends on its position, 'h' at 7 and 'c' at 28, so a
  // lost or shifted piece of the body is likely to show in the comparison.
  for (std::size_t i = 0; i < body.size(); i += 7) body[i] = static_cast<char>('a' + i % 26);
  std::ofstream(root + "/file.bin", std::ios::binary) << body;
  httptest::Nginx nginx(dir.Path(), root, "127.0.0.1");
  if (!nginx.Ok()) GTEST_SKIP() << "nginx did not start";
  std::string base = "http://127.0.0.1:" + std::to_string(nginx.Port());
  evaluator.answers = {{"host", base}};
  std::string target = dir.File("__Download/file.bin");
  std::string named = dir.File("__Download/named.bin");
  // An older file under the name is replaced.
  std::ofstream(target) << "old";

  Stringy site(dir.Path().c_str());
  {
    ScriptRun run("download now {host}/file.bin", &site);
    run.RunToEnd();
    EXPECT_FALSE(run.failed);
    EXPECT_EQ(services.log, (Log{"Command succeeded download now {host}/file.bin (remedon 1234)"}));
    EXPECT_EQ(testsupport::ReadFile(target), body);
  }
  services.log.clear();
  {
    std::ofstream(named) << "old";
    ScriptRun run("download now as named.bin {host}/missing.bin", &site);
    run.RunToEnd();
    EXPECT_TRUE(run.failed);
    ASSERT_EQ(services.log.size(), 1u);
    EXPECT_EQ(services.log[0].rfind("Command failed (Can't download file '", 0), 0u) << services.log[0];
    EXPECT_NE(services.log[0].find("') download now as named.bin {host}/missing.bin (remedon 1234)"),
              std::string::npos)
        << services.log[0];
    // The failed fetch leaves nothing under the name, not even the file that stood there before.
    EXPECT_FALSE(actiontest::PathExists(named));
  }
}

// A peer that takes the connection and never answers: only the agent's stop
// ends the transfer, which the clean-up reports as canceled.
TEST_F(DownloadCommandsTest, AStopDuringTheTransferEndsItCanceled) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  // The port stays 0, so the kernel chooses a free one, which getsockname then reads back into the
  // same structure.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Nothing calls accept: the kernel completes the handshake from the listen queue, so the client
  // connects and then waits for a reply.
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/file.bin";

  // The stop is set before the run starts, so the outcome does not hang on timing between two
  // threads of the test.
  services.stopThreads = true;
  Stringy site(dir.Path().c_str());
  ScriptRun run("download now " + url, &site);
  run.RunToEnd();
  ::close(listener);
  EXPECT_TRUE(run.failed);
  EXPECT_EQ(services.log, (Log{"Command failed (Canceled) download now " + url + " (remedon 1234)"}));
  EXPECT_FALSE(actiontest::PathExists(dir.File("__Download/file.bin")));
}

// With a rate set the request carries it and the agent's User-Agent, as
// nginx logs them; names that are not one plain name, and URLs that give
// none, are refused before any request.
TEST_F(DownloadCommandsTest, AFetchCarriesTheRateHeadersAndRefusedNamesSendNoRequest) {
  std::string root = dir.File("root");
  ::mkdir(root.c_str(), 0700);
  ::mkdir((root + "/dir").c_str(), 0700);
  testsupport::WriteFile(root + "/file.bin", testsupport::RandomBytes(20000, 3));
  const std::string access = dir.File("access.log");
  httptest::Nginx nginx(dir.Path(), root, "127.0.0.1", access);
  if (!nginx.Ok()) GTEST_SKIP() << "nginx did not start";
  std::string base = "http://127.0.0.1:" + std::to_string(nginx.Port());
  evaluator.answers = {{"host", base}};
  // Rate and group must be set before the run. They come back as the last two fields of the access
  // log line, here 1000000 and lab.
  services.rate = 1000000;
  services.throttleGroup = "lab";
  Stringy site(dir.Path().c_str());
  {
    ScriptRun run("download now {host}/file.bin", &site);
    run.RunToEnd();
    EXPECT_FALSE(run.failed);
  }
  EXPECT_EQ(httptest::Sha1OfFile(dir.File("__Download/file.bin")), httptest::Sha1OfFile(root + "/file.bin"));
  const std::string logged = testsupport::ReadFile(access);
  EXPECT_EQ(logged.rfind("/file.bin|200|(Klonda KLDClient ", 0), 0u) << logged;
  EXPECT_NE(logged.find(")|1000000|lab\n"), std::string::npos) << logged;

  struct Case {
    const char* script;
    const char* note;
  };
  // The folder dir exists on the server, so the first case is refused for its empty last path part
  // and not for a missing page. An explicit name that is ".", ".." or contains a slash is refused
  // even though the URL itself would give file.bin.
  const Case cases[] = {
      {"download now {host}/dir/", "No name for download"},
      {"download now as .. {host}/file.bin", "No name for download"},
      {"download now as . {host}/file.bin", "No name for download"},
      {"download now as sub/x {host}/file.bin", "No name for download"},
      {"download now FILE:///x", "Can't download local file 'FILE:///x'"},
  };
  for (const Case& c : cases) {
    services.log.clear();
    ScriptRun run(c.script, &site);
    run.RunToEnd();
    EXPECT_TRUE(run.failed) << c.script;
    EXPECT_EQ(services.log, (Log{std::string("Command failed (") + c.note + ") " + c.script + " (remedon 1234)"}))
        << c.script;
  }
  EXPECT_EQ(testsupport::ReadFile(access), logged);
  EXPECT_FALSE(actiontest::PathExists(dir.File("x")));
}

}  // namespace
