// The upload worker against the python test relay: its rules stand in for
// the post-file program's answers, and the raw requests it records show the
// chunks, which python's hashlib puts back together. The worker stays
// paused; the tests run its steps.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "ReportingFixture.h"
#include "TestSupport.h"
#include "UploadManager.h"

namespace {

const std::string kHex = "0123456789abcdef0123456789abcdef01234567";
constexpr const char* kResult = "x-kld-upload-result: ";

class UploadManagerTest : public reportingtest::ReportingFixture {
protected:
  void SetUp() override {
    ReportingFixture::SetUp();
    queue = work.Path() + "/buffer/sha1";
    testsupport::RunCommand("mkdir -p '" + queue + "'");
    worker = std::make_unique<UploadManager>("KLDClient", true, FileLocation(work.File("chunk").c_str()));
    worker->SetBufferDirectory(work.File("buffer").c_str());
  }
  void TearDown() override {
    worker.reset();
    UploadManager::s_now = nullptr;
    UploadManager::s_throttleClock = nullptr;
    ReportingFixture::TearDown();
  }
  std::unique_ptr<testsupport::TestRelay> Relay(const std::vector<std::string>& rules) {
    auto relay = std::make_unique<testsupport::TestRelay>(work.Path(), "relay" + std::to_string(++relays),
                                                          "127.0.0.1", testsupport::RelayRules(rules));
    worker->SetRootURL(relay->Url().c_str());
    return relay;
  }
  static std::string Rule(const std::string& range, const std::string& answer, bool keep = false) {
    return testsupport::RelayRule("&range=" + range, 200, {kResult + answer}, "", keep ? "\"keep\": true" : "");
  }
  bool Queued(const std::string& name) const {
    struct stat info;
    return ::lstat((queue + "/" + name).c_str(), &info) == 0;
  }
  // Steps until the list is used up again (a scan, then its chunks).
  void Run(int steps = 20) {
    for (int i = 0; i < steps; ++i) worker->DoWork();
  }

  testsupport::TempDir work;
  std::string queue;
  std::unique_ptr<UploadManager> worker;
  int relays = 0;
};

// Rules match the range of the target's query.
TEST_F(UploadManagerTest, ProbeThenChunksWithinTheServerLimitThenTheFileGoes) {
  const std::string content = testsupport::RandomBytes(500, 7);
  testsupport::WriteFile(queue + "/" + kHex, content);
  auto relay = Relay({Rule("0,199,500", "Success=200,0,150"), Rule("200,349,500", "Success=350,0,150"),
                      Rule("350,499,500", "Success=500,0,150")});
  ASSERT_TRUE(relay->Ok());
  Run(6);
  const std::vector<std::string> targets = relay->Requests();
  ASSERT_EQ(targets.size(), 3u);
  EXPECT_EQ(targets[0], "/cgi-bin/rovuvever/postfile.exe?sha1=" + kHex + "&range=0,199,500");
  EXPECT_NE(targets[2].find("&range=350,499,500"), std::string::npos);
  std::string joined;
  for (std::size_t i = 1; i <= targets.size(); ++i) joined += reportingtest::RequestBody(relay->RawRequest(i));
  EXPECT_EQ(testsupport::RunPython("import hashlib,sys; print(hashlib.sha1(sys.stdin.buffer.read()).hexdigest())",
                                   joined),
            testsupport::RunPython("import hashlib,sys; print(hashlib.sha1(sys.stdin.buffer.read()).hexdigest())",
                                   content));
  EXPECT_EQ(worker->GetLastUploadResult(), 500);
  EXPECT_FALSE(Queued(kHex));
  EXPECT_FALSE(Queued("../chunk")) << "the chunk file is removed after each post";
}

// A server that keeps the connection gets every chunk of the file on it;
// one that closes after each reply (the relay's default) gets each chunk on
// a new one, and the file still goes whole.
TEST_F(UploadManagerTest, TheChunksOfAFileShareAConnectionWhileTheServerKeepsIt) {
  const std::string content = testsupport::RandomBytes(500, 9);
  for (bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "kept" : "closed after each reply");
    // A worker of its own: the server's chunk limit stays with a worker.
    // The old one goes first, as installed workers go in the reverse order.
    worker.reset();
    worker = std::make_unique<UploadManager>("KLDClient", true, FileLocation(work.File("chunk").c_str()));
    worker->SetBufferDirectory(work.File("buffer").c_str());
    testsupport::WriteFile(queue + "/" + kHex, content);
    auto relay = Relay({Rule("0,199,500", "Success=200,0,150", keep), Rule("200,349,500", "Success=350,0,150", keep),
                        Rule("350,499,500", "Success=500,0,150", keep)});
    ASSERT_TRUE(relay->Ok());
    Run(6);
    EXPECT_FALSE(Queued(kHex));
    std::string joined;
    for (std::size_t i = 1; i <= relay->Requests().size(); ++i) joined += reportingtest::RequestBody(relay->RawRequest(i));
    EXPECT_EQ(joined, content);
    const std::vector<unsigned> peers = relay->Peers();
    ASSERT_EQ(peers.size(), 3u);
    if (keep) {
      EXPECT_TRUE(peers[0] == peers[1] && peers[1] == peers[2]) << peers[0] << " " << peers[1] << " " << peers[2];
    } else {
      EXPECT_TRUE(peers[0] != peers[1] && peers[1] != peers[2]) << peers[0] << " " << peers[1] << " " << peers[2];
    }
  }
}

TEST_F(UploadManagerTest, AnEmptyFileIsPostedOnceWithAnEmptyRange) {
  testsupport::WriteFile(queue + "/" + kHex, "");
  auto relay = Relay({Rule("0,-1,0", "Success=0,0,0")});
  Run(4);
  ASSERT_EQ(relay->Requests().size(), 1u);
  EXPECT_NE(relay->Requests()[0].find("&range=0,-1,0"), std::string::npos);
  EXPECT_FALSE(Queued(kHex));
}

// A sparse 5 GiB file: the server's count past 4 GiB is where the next chunk
// starts (chunk size 0 is the default 128 KiB), every position prints in
// full, and the last result saturates.
TEST_F(UploadManagerTest, PositionsPastFourGiBGoOutWhole) {
  const std::string file = queue + "/" + kHex;
  testsupport::WriteFile(file, "");
  ASSERT_EQ(::truncate(file.c_str(), 5368709120LL), 0);
  worker->SetChunkSize(0);
  auto relay = Relay({Rule("0,199,5368709120", "Success=5368578048,0,0"),
                      Rule("5368578048,5368709119,5368709120", "Success=5368709120,0,0")});
  Run(4);
  ASSERT_EQ(relay->Requests().size(), 2u);
  EXPECT_EQ(reportingtest::RequestBody(relay->RawRequest(2)), std::string(131072, '\0'));
  EXPECT_EQ(worker->GetLastUploadResult(), 2147483647);
  EXPECT_FALSE(Queued(kHex));
}

TEST_F(UploadManagerTest, OnlyDigestNamesArePostedAndOnlyOldPlacingDigestsCleanedUp) {
  const std::string upper = "0123456789ABCDEF0123456789ABCDEF01234567";
  const std::string linked = "1123456789abcdef0123456789abcdef01234567";
  for (const std::string& name : {upper, std::string("notes.txt"), "_" + kHex, std::string("_old-other")})
    testsupport::WriteFile(queue + "/" + name, "x");
  testsupport::WriteFile(work.File("secret"), "secret");
  ASSERT_EQ(::symlink(work.File("secret").c_str(), (queue + "/" + linked).c_str()), 0);
  // Both "_" files are four days old; the clean-up age is 72 hours.
  const timeval old[2] = {{time(nullptr) - 4 * 86400, 0}, {time(nullptr) - 4 * 86400, 0}};
  ::utimes((queue + "/_" + kHex).c_str(), old);
  ::utimes((queue + "/_old-other").c_str(), old);
  testsupport::WriteFile(queue + "/_" + linked, "young");
  auto relay = Relay({testsupport::RelayRule("range=", 200, {std::string(kResult) + "Success=1,0,0"})});
  Run(6);
  EXPECT_TRUE(relay->Requests().empty());
  EXPECT_FALSE(Queued("_" + kHex));
  for (const std::string& name : {upper, std::string("notes.txt"), std::string("_old-other"), linked, "_" + linked})
    EXPECT_TRUE(Queued(name)) << name;
  EXPECT_EQ(testsupport::ReadFile(work.File("secret")), "secret");
}

TEST_F(UploadManagerTest, AServerCountPastTheEndSkipsTheFileWithoutReading) {
  testsupport::WriteFile(queue + "/" + kHex, std::string(300, 'y'));
  auto relay = Relay({Rule("0,199,300", "Success=999,0,0")});
  worker->DoWork();                     // scan
  EXPECT_EQ(worker->DoWork(), 100u);    // probe
  EXPECT_EQ(worker->DoWork(), 1000u);   // past the end: skipped, backing off
  EXPECT_EQ(relay->Requests().size(), 1u);
  EXPECT_TRUE(Queued(kHex));
}

TEST_F(UploadManagerTest, FailuresBackOffAndARestartedRelayResumes) {
  testsupport::WriteFile(queue + "/" + kHex, std::string(300, 'z'));
  auto down = Relay({testsupport::RelayRule("range=", 500)});
  worker->DoWork();
  std::vector<std::uint32_t> delays;
  for (int i = 0; i < 7; ++i) delays.push_back(worker->DoWork());
  EXPECT_EQ(delays, (std::vector<std::uint32_t>{1000, 2000, 4000, 8000, 16000, 30000, 30000}));
  EXPECT_EQ(worker->GetLastUploadResult(), -500);
  down->Stop();
  worker->Pause(5);
  auto relay = Relay({Rule("0,199,300", "Success=120,0,0"), Rule("120,299,300", "Success=300,0,0")});
  Run(3);
  ASSERT_FALSE(relay->Requests().empty());
  EXPECT_NE(relay->Requests().back().find("&range=120,299,300"), std::string::npos);
  EXPECT_FALSE(Queued(kHex));
}

// The throttle paces a file from its start by its own clock; the server can
// lower the agent's rate but never set one.
std::int64_t g_throttleClock = 0;

TEST_F(UploadManagerTest, ThrottleTakesTheLowerServerRate) {
  UploadManager::s_throttleClock = [] { return g_throttleClock; };
  g_throttleClock = 5000000;
  testsupport::WriteFile(queue + "/" + kHex, std::string(1000, 't'));
  auto relay = Relay({Rule("0,199,1000", "Success=200,100,0"), Rule("200,999,1000", "Success=1000,0,0")});
  worker->DoWork();
  EXPECT_EQ(worker->DoWork(), 100u) << "throttle 0: the server's rate is ignored";
  worker->SetThrottleKBPS(1);
  worker->BuildFileList();  // the file starts over with a probe
  // 200 bytes at the server's 100 bytes per second: two seconds from the
  // file's start.
  EXPECT_EQ(worker->DoWork(), 2000u);
  // The whole 1000 bytes at 1024 bytes per second (the server named no rate
  // this time) are due 976 ms from the start; 500 ms have passed.
  g_throttleClock += 500000;
  EXPECT_EQ(worker->DoWork(), 476u);
  EXPECT_FALSE(Queued(kHex));
  UploadManager::s_throttleClock = nullptr;
}

TEST_F(UploadManagerTest, ResultTable) {
  struct Case {
    int post;
    int status;
    const char* value;
    bool ok;
    long result;
  } cases[] = {
      {-7, 200, "Success=1,0,0", false, -7},
      {7, 200, "Success=1,0,0", false, -7},
      {0, 404, "Success=1,0,0", false, -404},
      {0, 200, "", false, -1},
      {0, 200, "Failure=1,0,0", false, -1},
      {0, 200, "success=12", false, -2},
      {0, 200, "SUCCESS=12,5", false, -3},
      {0, 200, "Success=12,5,9", true, 12},
      {0, 200, "Success=3000000000,0,0", true, INT_MAX},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(worker->ParseResult(c.post, c.status, c.value, kHex.c_str()), c.ok) << c.value;
    EXPECT_EQ(worker->GetLastUploadResult(), c.result) << c.value;
  }
}

TEST_F(UploadManagerTest, URLsAndSetters) {
  worker->SetRootURL("http://relay:52311");
  EXPECT_EQ(std::string(worker->GetParentURL("sha1", "n", 3000000000ull, 3000131071ll, 5000000000ull).Text()),
            "http://relay:52311/cgi-bin/rovuvever/postfile.exe?sha1=n&range=3000000000,3000131071,5000000000");
  worker->SetParentURL("HTTP://other/post");
  EXPECT_EQ(std::string(worker->GetParentURL("sha1", "n", 0, -1, 0).Text()), "HTTP://other/post?sha1=n&range=0,-1,0");
  worker->Resume(5);
  worker->SetChunkSize(5);
  EXPECT_EQ(worker->GetChunkSize(), 131072u);
  worker->Pause(5);
  UploadManager empty("x", true, FileLocation());
  empty.SetRootURL("");
  EXPECT_EQ(empty.DoWork(), 1000u);
}

}  // namespace
