// Whole jobs from nginx: a large file against curl, a transfer cut by
// stopping the server, resumed from its verified blocks, and one paused
// after its last piece.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "AuthenticationHandler.h"
#include "ClientDownloadManager.h"
#include "DownloadFailures.h"
#include "DownloadTestSupport.h"
#include "FileUtilities.h"
#include "HttpRestartableHandler.h"

using namespace downloadtest;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

std::uint64_t FileSize(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
}

// Pauses its transfer right after the file's last byte, before the reply's
// end: where a pause of the job may land.
class PausedAfterTheLastPiece : public HttpRestartableHandler {
public:
  explicit PausedAfterTheLastPiece(std::uint64_t size) : m_size(size) {}
  void Receive(const char* bytes, unsigned long count) override {
    HttpRestartableHandler::Receive(bytes, count);
    if (BytesReceived() == m_size) Pause();
  }

private:
  std::uint64_t m_size;
};

// The folders of one test: "files" for nginx to serve, "job" for the job,
// and nginx's own in work.
class DownloadNginx : public ::testing::Test {
protected:
  void SetUp() override {
    ::mkdir(root.File("files").c_str(), 0777);
    ::mkdir(root.File("job").c_str(), 0777);
  }
  // A served file of random bytes; its sha1sum.
  std::string Serve(const std::string& name, std::uint64_t size) {
    EXPECT_EQ(Shell("head -c " + std::to_string(size) + " /dev/urandom > '" + root.File("files/" + name) + "'").status,
              0);
    return Sha1Sum(root.File("files/" + name));
  }

  JobSettingsGuard settings;
  TempDir root;
  TempDir work;
};

}  // namespace

TEST_F(DownloadNginx, LargeJobEqualsCurlAndChecksItsHash) {
  const std::string sha1 = Serve("big", 209715200);
  NginxServer nginx(root.File("files"), work.Path(), 0, "");
  ASSERT_TRUE(nginx.Ok());
  RunJob(root.File("job"), One(nginx.Url("big"), "209715200", Upper(sha1)));
  EXPECT_EQ(ReadFile(root.File("job/0")), "A");
  ASSERT_EQ(Shell("curl -s --noproxy '*' -o '" + work.File("curl") + "' '" + nginx.Url("big") + "'").status, 0);
  EXPECT_EQ(Shell("cmp '" + work.File("curl") + "' '" + root.File("job/1") + "' && echo same").out, "same\n");

  ::mkdir(root.File("wrong").c_str(), 0777);
  RunJob(root.File("wrong"), One(nginx.Url("big"), "209715200", std::string(40, 'a')));
  EXPECT_EQ(ReadFile(root.File("wrong/failed")), "HttpRestartableHashMismatch");
  EXPECT_FALSE(Exists(root.File("wrong/0")));
  EXPECT_FALSE(Exists(root.File("wrong/1")));
}

TEST_F(DownloadNginx, StoppedServerResumesAtAVerifiedBlock) {
  const std::uint64_t size = 20000000;
  const std::string sha1 = Serve("f", size);
  std::uint16_t port = 0;
  {
    NginxServer slow(root.File("files"), work.Path(), 0, "limit_rate 2m;");
    ASSERT_TRUE(slow.Ok());
    port = slow.Port();
    const DownloadList list = One(slow.Url("f"), std::to_string(size), sha1);
    std::thread job([&] { RunJob(root.File("job"), list); });
    for (int i = 0; i < 3000 && FileSize(root.File("job/1_tmp")) < 3000000; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    slow.Stop();
    job.join();
  }
  EXPECT_TRUE(Exists(root.File("job/retry")));
  EXPECT_FALSE(Exists(root.File("job/1")));
  const std::uint64_t partial = FileSize(root.File("job/1_tmp"));
  ASSERT_GT(partial, 20000u);
  // The records are the SHA-1s of the complete 10000-byte pieces.
  const std::string pieces =
      Shell("cd '" + work.Path() + "' && mkdir pieces && split -b 10000 '" + root.File("job/1_tmp") +
            "' pieces/p && for p in pieces/p*; do [ $(stat -c %s $p) = 10000 ] && sha1sum $p | cut -c1-40; done | "
            "tr -d '\\n'")
          .out;
  const std::string records = ReadFile(root.File("job/1_hash")).substr(40);
  EXPECT_EQ(records, pieces);
  const std::uint64_t blocks = records.size() / 40;

  NginxServer again(root.File("files"), work.Path(), port, "");
  ASSERT_TRUE(again.Ok());
  RunJob(root.File("job"), One(again.Url("f"), std::to_string(size), sha1));
  EXPECT_EQ(ReadFile(root.File("job/0")), "A");
  EXPECT_EQ(Sha1Sum(root.File("job/1")), sha1);
  EXPECT_NE(again.Log().find("bytes=" + std::to_string(blocks * 10000) + "- 206"), std::string::npos)
      << again.Log();
}

TEST_F(DownloadNginx, StaleLongerPartialFileWithoutRanges) {
  const std::string sha1 = Serve("f", 345678);
  ASSERT_EQ(Shell("head -c 400000 /dev/urandom > '" + root.File("job/1_tmp") + "'").status, 0);
  NginxServer nginx(root.File("files"), work.Path(), 0, "max_ranges 0;");
  ASSERT_TRUE(nginx.Ok());
  RunJob(root.File("job"), One(nginx.Url("f"), "345678", sha1));
  EXPECT_EQ(ReadFile(root.File("job/0")), "A");
  EXPECT_EQ(Sha1Sum(root.File("job/1")), sha1);
  EXPECT_NE(nginx.Log().find("bytes=0- 200"), std::string::npos) << nginx.Log();
}

// A pause after the last piece of a 30000-byte file leaves the whole file in
// verified blocks. With its size known the next attempt finishes it without
// a request; without it, nginx refuses the resume past the end (416) and
// the file starts again from 0.
TEST_F(DownloadNginx, APauseAfterTheLastPieceEndsAtTheNextAttempt) {
  const std::string sha1 = Serve("f", 30000);
  NginxServer nginx(root.File("files"), work.Path(), 0, "");
  ASSERT_TRUE(nginx.Ok());
  const std::string log = work.File("nginx/access.log");
  struct Case {
    const char* name;
    std::string size;
    std::string sha1;
    std::string requests;  // nginx's log: "$http_range $status" a line
    std::string failed;
  } cases[] = {
      {"size known", "30000", Upper(sha1), "bytes=0- 206\n", ""},
      {"size known, another SHA-1", "30000", std::string(40, 'a'), "bytes=0- 206\n", "HttpRestartableHashMismatch"},
      {"size unknown", "", sha1, "bytes=0- 206\nbytes=30000- 416\nbytes=0- 206\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Shell("rm -rf '" + root.File("job") + "' && mkdir '" + root.File("job") + "' && : > '" + log + "'").status,
              0);
    const DownloadList list = One(nginx.Url("f"), c.size, c.sha1);
    {
      PausedAfterTheLastPiece paused(30000);
      paused.Set(list.GetDownloadFileInfo(0), Stringy(nginx.Url("f").c_str()), FileLocation(root.File("job").c_str()),
                 1, 0, Stringy(""));
      ASSERT_TRUE(paused.NeedToReceive());
      AuthenticationHandler direct;
      EXPECT_THROW(HttpGet(paused, direct, TimeInterval(10LL * 1000000)), HttpHandlerPAUSE);
      paused.Reset();
    }
    // Every byte is there, every block recorded, and no end was received.
    ASSERT_EQ(FileSize(root.File("job/1_tmp")), 30000u);
    ASSERT_EQ(FileSize(root.File("job/1_hash")), 160u);
    ASSERT_FALSE(Exists(root.File("job/1")));

    RunJob(root.File("job"), list);
    const auto lines = static_cast<std::size_t>(std::count(c.requests.begin(), c.requests.end(), '\n'));
    EXPECT_EQ(nginx.Log(lines), c.requests);
    EXPECT_FALSE(Exists(root.File("job/retry")));
    if (c.failed.empty()) {
      EXPECT_EQ(ReadFile(root.File("job/0")), "A");
      EXPECT_EQ(Sha1Sum(root.File("job/1")), sha1);
      EXPECT_FALSE(Exists(root.File("job/1_tmp")));
      EXPECT_FALSE(Exists(root.File("job/1_hash")));
      EXPECT_EQ(ReadFile(root.File("job/pending")), testsupport::BigEndianWord(30000));
    } else {
      EXPECT_EQ(ReadFile(root.File("job/failed")), c.failed);
      EXPECT_FALSE(Exists(root.File("job/0")));
      EXPECT_FALSE(Exists(root.File("job/1")));
    }
  }
}

// A file moved out of a finished job and cached serves the next job with the
// same SHA-1 at once: nginx sees no second request.
TEST_F(DownloadNginx, ACachedFileServesTheNextJobWithoutARequest) {
  ::mkdir(root.File("__KLDData").c_str(), 0777);
  ::mkdir(root.File("run").c_str(), 0777);
  const std::string sha1 = Serve("f", 123456);
  NginxServer nginx(root.File("files"), work.Path(), 0, "");
  ASSERT_TRUE(nginx.Ok());
  FileUtilities::SetDataLocation(FileLocation(root.File("__KLDData").c_str()));
  ClientDownloadManager manager;
  manager.SetStoragePath(FileLocation(root.File("__KLDData/__Download").c_str()));
  manager.SetCacheLoc(FileLocation(root.File("__KLDData/__Cache").c_str()));
  DownloadConfiguration direct;
  direct.SetMirrorUrl(Stringy(""), 0);
  DownloadList list;
  list.Add(ConstData(nginx.Url("f").c_str()), ConstData("size:123456"), ConstData(("sha1:" + Upper(sha1)).c_str()),
           ConstData("f"), true);
  unsigned long minutes = 0;

  ASSERT_EQ(manager.ProcessJobRequest(31, Stringy("site"), list, direct, true), DownloadManager::JobInProgress);
  unsigned long finished = 0;
  for (int i = 0; i < 3000 && finished != 31; ++i) {
    manager.DoWork(finished, Stringy(""));
    if (finished != 31) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(finished, 31u);
  ASSERT_EQ(manager.DownloadStatus(31, Stringy("site"), minutes, false), DownloadManager::JobReady);
  ASSERT_TRUE(manager.MoveFiles(31, Stringy("site"), FileLocation(root.File("run").c_str()), list));
  manager.AddOrTouchFile(FileLocation(root.File("run/f").c_str()), false, Stringy(Upper(sha1).c_str()),
                         Stringy("sha1"));
  // The cache holds the file under its sha1sum.
  EXPECT_EQ(Shell("cd '" + root.File("__KLDData/__Cache/Downloads") + "' && for f in *; do echo $f; sha1sum < $f; done")
                .out,
            sha1 + "\n" + sha1 + "  -\n");
  EXPECT_EQ(nginx.Log(), "bytes=0- 206\n");

  EXPECT_EQ(manager.ProcessJobRequest(32, Stringy("site"), list, direct, true), DownloadManager::JobReady);
  EXPECT_EQ(Sha1Sum(root.File("__KLDData/__Download/site/32/1")), sha1);
  EXPECT_EQ(nginx.Log(), "bytes=0- 206\n");
  manager.Cancel(32, Stringy("site"));
}
