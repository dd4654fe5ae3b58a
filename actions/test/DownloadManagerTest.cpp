// The download manager's job folders and slots, and the client manager's
// cache, against the python3 peer, sha1sum and touch.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "ActionTestSupport.h"
#include "ClientDownloadManager.h"
#include "DownloadTestSupport.h"
#include "FileUtilities.h"
#include "JobThread.h"

using namespace downloadtest;
using testsupport::RandomBytes;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// Keeps all folders under one temporary root: the files to serve, and the data folder with the job
// folders and the cache. The job of an action lives in __Download/site under its id, where "0"
// marks success, "failed" and "retry" the other outcomes, and "1" holds the first file. Jobs run
// on threads, so a test starts one with ProcessJobRequest and then calls DoWork through WaitForJob
// until it is collected.
class DownloadManagerFixture : public ::testing::Test {
protected:
  void SetUp() override {
    ::mkdir(m_root.File("files").c_str(), 0777);
    ::mkdir(m_root.File("__KLDData").c_str(), 0777);
    FileUtilities::SetDataLocation(FileLocation(m_root.File("__KLDData").c_str()));
    m_manager.SetStoragePath(FileLocation(Data("__Download").c_str()));
    m_manager.SetCacheLoc(FileLocation(Data("__Cache").c_str()));
    m_data = RandomBytes(54321, 11);
    WriteFile(m_root.File("files/f.bin"), m_data);
    m_sha1 = Sha1Sum(m_root.File("files/f.bin"));
  }
  std::string Data(const std::string& name) const { return m_root.File("__KLDData/" + name); }
  std::string Job(unsigned long id, const std::string& name = "") const {
    return Data("__Download/site/" + std::to_string(id) + (name.empty() ? "" : "/" + name));
  }
  DownloadList One(const std::string& sha1, const std::string& path = "f.bin", const std::string& size = "") {
    DownloadList list;
    // An empty size becomes "size:null", which reads as no size. The entry is named f.bin whatever
    // path the server is asked for.
    list.Add(ConstData(m_server.Url(path).c_str()), ConstData(("size:" + (size.empty() ? "null" : size)).c_str()),
             ConstData(("sha1:" + sha1).c_str()), ConstData("f.bin"), true);
    return list;
  }
  DownloadConfiguration Direct() const {
    DownloadConfiguration configuration;
    configuration.SetMirrorUrl(Stringy(""), 0);
    return configuration;
  }
  // Collects the job of the action, waiting for its thread.
  unsigned long WaitForJob(unsigned long id) {
    // Waits about 30 seconds at most, 3000 rounds of 10 ms. DoWork has to be called here because a
    // finished job stays in progress until it is collected. With no job active there is nothing to
    // wait for, so the loop ends early and 0 may come back.
    for (int i = 0; i < 3000; ++i) {
      unsigned long finished = 0;
      m_manager.DoWork(finished, Stringy(""));
      if (finished == id || !m_manager.ExistsActiveJob()) return finished;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
  }
  DownloadManager::Status Status(unsigned long id) {
    unsigned long minutes = 0;
    return m_manager.DownloadStatus(id, Stringy("site"), minutes, false);
  }

  JobSettingsGuard m_settings;
  TempDir m_root;
  TempDir m_work;
  // Built from m_root and m_work, so both must be declared before it. Members are destroyed in
  // reverse order, which ends the manager before the server and the folders it uses.
  DownloadServer m_server{m_root.File("files"), m_work.Path()};
  ClientDownloadManager m_manager;
  std::string m_data;
  std::string m_sha1;
};

}  // namespace

// A job counts as ready when "0" holds the single byte A: "AA" is not taken for a success. The
// first case has an empty job folder, which means no job, and a retry record whose wait is over
// reads the same way.
TEST_F(DownloadManagerFixture, StatusFromTheMarkers) {
  struct Case {
    const char* name;
    const char* zero;    // content of "0", null: none
    bool failed;
    const char* retry;   // a record written by the shell, null: none
    DownloadManager::Status status;
  } cases[] = {
      {"no folder", nullptr, false, nullptr, DownloadManager::NoJob},
      {"success marker", "A", false, nullptr, DownloadManager::JobReady},
      {"success marker of two bytes", "AA", false, nullptr, DownloadManager::NoJob},
      {"failure marker", nullptr, true, nullptr, DownloadManager::JobFailed},
      {"retry due long ago", nullptr, false, "\\0\\0\\0\\020\\0\\0\\0\\001\\0\\0\\0\\001", DownloadManager::NoJob},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Shell("rm -rf '" + Data("__Download/site") + "' && mkdir -p '" + Job(5) + "'");
    if (c.zero) WriteFile(Job(5, "0"), c.zero);
    if (c.failed) WriteFile(Job(5, "failed"), "");
    if (c.retry) Shell("printf '" + std::string(c.retry) + "' > '" + Job(5, "retry") + "'");
    EXPECT_EQ(Status(5), c.status);
  }
  EXPECT_EQ(Status(0), DownloadManager::JobFailed);
  // A failure a minute ago waits for its interval.
  JobRetryState state(FileLocation(Job(5).c_str()));
  state.m_count = 3;
  state.m_lastFailure = JobRetryState::NowMinutes();
  state.WriteRetryData();
  unsigned long minutes = 0;
  EXPECT_EQ(m_manager.DownloadStatus(5, Stringy("site"), minutes, false), DownloadManager::JobWaitingForRetry);
  // Three failures with the last one just now give a wait of 4 minutes. The last argument passes
  // over the wait: with true the same record reads as NoJob.
  EXPECT_EQ(minutes, 4u);
  EXPECT_EQ(m_manager.DownloadStatus(5, Stringy("site"), minutes, true), DownloadManager::NoJob);

  // No storage path has been set on this manager, and that has its own status instead of NoJob.
  ClientDownloadManager unconfigured;
  EXPECT_EQ(unconfigured.DownloadStatus(5, Stringy("site"), minutes, false), DownloadManager::ConfigurationError);
}

TEST_F(DownloadManagerFixture, JobFetchesMovesAndFeedsTheCache) {
  ASSERT_TRUE(m_server.Ok());
  const DownloadList list = One(m_sha1);
  EXPECT_EQ(m_manager.ProcessJobRequest(21, Stringy("site"), list, Direct(), true), DownloadManager::JobInProgress);
  // Done or not, the job is in progress until DoWork has collected it.
  for (int i = 0; i < 3000 && !Exists(Job(21, "0")); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The marker may appear before the thread has ended. The pause gives it time to end, so the next
  // check is about finished work that DoWork has not yet collected.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(Status(21), DownloadManager::JobInProgress);
  EXPECT_EQ(WaitForJob(21), 21u);
  EXPECT_EQ(Status(21), DownloadManager::JobReady);
  const FileLocation target(m_root.File("run").c_str());
  ::mkdir(m_root.File("run").c_str(), 0777);
  ASSERT_TRUE(m_manager.MoveFiles(21, Stringy("site"), target, list));
  EXPECT_EQ(Sha1Sum(m_root.File("run/f.bin")), m_sha1);
  EXPECT_FALSE(Exists(Job(21)));

  // With false the file goes under Downloads, with true under Utilities, and the hash value is its
  // name there. The type is accepted as SHA1 as well as sha1.
  m_manager.AddOrTouchFile(FileLocation(m_root.File("run/f.bin").c_str()), false, Stringy(m_sha1.c_str()),
                           Stringy("SHA1"));
  const std::string cached = Data("__Cache/Downloads/" + m_sha1);
  EXPECT_EQ(Sha1Sum(cached), m_sha1);

  // The next action needing the file gets it from the cache, without a request.
  const std::size_t requests = m_server.Requests().size();
  EXPECT_EQ(m_manager.ProcessJobRequest(22, Stringy("site"), One(m_sha1), Direct(), true),
            DownloadManager::JobReady);
  EXPECT_EQ(Sha1Sum(Job(22, "1")), m_sha1);
  // A job served from the cache has its file in place but no "0": the ready answer comes from the
  // request itself.
  EXPECT_FALSE(Exists(Job(22, "0")));
  EXPECT_EQ(m_server.Requests().size(), requests);

  // A cached file that no longer matches is dropped and fetched again.
  Shell("printf x >> '" + cached + "'");
  EXPECT_EQ(m_manager.ProcessJobRequest(23, Stringy("site"), One(m_sha1), Direct(), true),
            DownloadManager::JobInProgress);
  // The cached content is checked against its hash before it is used. The added x breaks the
  // match, so the file is already gone when the request returns and the thread fetches a new one.
  EXPECT_FALSE(Exists(cached));
  // A cancel that comes after the job's work is done leaves its folder.
  for (int i = 0; i < 3000 && !Exists(Job(23, "0")); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  m_manager.Cancel(23, Stringy("site"));
  EXPECT_EQ(WaitForJob(23), 23u);
  EXPECT_EQ(Sha1Sum(Job(23, "1")), m_sha1);
  EXPECT_EQ(ReadFile(Job(23, "0")), "A");
  EXPECT_EQ(m_server.Requests().size(), requests + 1);
  // Without a thread, a cancel removes the job folder.
  m_manager.Cancel(22, Stringy("site"));
  EXPECT_FALSE(Exists(Job(22)));
}

TEST_F(DownloadManagerFixture, OnlyFortyHexDigitsNameACacheFile) {
  WriteFile(m_root.File("sentinel"), "keep");
  WriteFile(Data("__Cache/Downloads/x"), "keep");
  const std::string sentinelSha1 = Sha1Sum(m_root.File("sentinel"));
  // Taken as a path from the cache's Downloads folder, "../../../sentinel" would reach the
  // sentinel file in the root. The other values step out of the folder, have 39 or 41 digits, or
  // carry the type as a prefix.
  for (const std::string& value :
       {std::string("../../../sentinel"), std::string("../x"), sentinelSha1.substr(0, 39), sentinelSha1 + "0",
        std::string("sha1:") + sentinelSha1}) {
    SCOPED_TRACE(value);
    m_manager.AddOrTouchFile(FileLocation(m_root.File("sentinel").c_str()), false, Stringy(value.c_str()),
                             Stringy("sha1"));
    FileLocation found;
    EXPECT_FALSE(m_manager.FindFileInCache(Stringy(value.c_str()), found));
    DownloadList list;
    list.Add(ConstData("http://127.0.0.1:1/x"), ConstData("size:null"), ConstData(("sha1:" + value).c_str()),
             ConstData(""), true);
    Shell("rm -rf '" + Job(31) + "'");
    // The result is not checked, since the fetch itself does not matter here; the point is that a
    // job with such a value leaves the cache and the sentinel alone. The wait comes before the
    // next round removes the job folder.
    m_manager.ProcessJobRequest(31, Stringy("site"), list, Direct(), false);
    WaitForJob(31);
  }
  EXPECT_EQ(ReadFile(m_root.File("sentinel")), "keep");
  EXPECT_EQ(ReadFile(Data("__Cache/Downloads/x")), "keep");
  EXPECT_EQ(Shell("ls -A '" + Data("__Cache/Downloads") + "'").out, "x\n");
  EXPECT_EQ(Shell("ls -A '" + Data("__Cache/Utilities") + "'").out, "");

  // Content that does not match its value is not cached either; md5 never is.
  m_manager.AddOrTouchFile(FileLocation(m_root.File("sentinel").c_str()), true, Stringy(std::string(40, 'a').c_str()),
                           Stringy("sha1"));
  // Created after the call above, so the log checked below begins with the md5 call.
  actiontest::RecordingServices services;
  m_manager.AddOrTouchFile(FileLocation(m_root.File("sentinel").c_str()), true, Stringy(sentinelSha1.c_str()),
                           Stringy("md5"));
  ASSERT_EQ(services.log.size(), 1u);
  EXPECT_EQ(services.log[0], "ClientDownloadManager: attempt to add file (" + m_root.File("sentinel") +
                                 ") with unrecognized hash type (md5)");
  EXPECT_EQ(Shell("ls -A '" + Data("__Cache/Utilities") + "'").out, "");
  // An upper-case value finds the lower-case file.
  m_manager.AddOrTouchFile(FileLocation(m_root.File("sentinel").c_str()), true, Stringy(sentinelSha1.c_str()),
                           Stringy("sha1"));
  std::string upper = sentinelSha1;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  FileLocation found;
  ASSERT_TRUE(m_manager.FindFileInCache(Stringy(upper.c_str()), found));
  EXPECT_EQ(std::string(found.FullPathName()), Data("__Cache/Utilities/" + sentinelSha1));
}

TEST_F(DownloadManagerFixture, CopyKilledMidwayLeavesNoFile) {
  const std::string big = m_root.File("big");
  // 200 MB keep the copy busy long enough for the kill to have a chance of landing inside it.
  ASSERT_EQ(Shell("head -c 200000000 /dev/zero > '" + big + "'").status, 0);
  const std::string sha1 = Sha1Sum(big);
  const std::string target = m_root.File("copy");
  const pid_t child = fork();
  if (child == 0) {
    ClientDownloadManager::CopyMatching(FileLocation(big.c_str()), FileLocation(target.c_str()), Stringy(sha1.c_str()));
    // _exit skips destructors and test clean-up, which in the child would act on the parent's
    // folders and server.
    _exit(0);
  }
  // Waits up to about 2 seconds until the copy has begun under its .tmp name or is already
  // complete.
  for (int i = 0; i < 2000 && !Exists(target + ".tmp") && !Exists(target); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  // Either it finished before the kill and is whole, or nothing is there.
  EXPECT_TRUE(!Exists(target) || Sha1Sum(target) == sha1);
}

// Files of 8 MB go from the longest unused on, until the total fits the limit. In the first case
// 24 MB stand against 10: dropping f0 leaves 16, dropping f1 leaves 8, and f2 stays. Files used
// within the last day stay even over the limit, and so does a file that is alone, even at a limit
// of 0.
TEST_F(DownloadManagerFixture, TrimmingByAgeOfLastUse) {
  struct Case {
    const char* name;
    std::vector<const char*> ages;  // touch -a -d texts, one file each, 8 MB
    std::uint64_t limitMB;
    std::vector<bool> kept;
  } cases[] = {
      {"oldest go first", {"3 days ago", "2 days ago", "1 day ago"}, 10, {false, false, true}},
      {"used within a day", {"12 hours ago", "6 hours ago", "1 hour ago"}, 10, {true, true, true}},
      {"under the limit", {"3 days ago", "2 days ago"}, 20, {true, true}},
      {"a single file stays", {"3 days ago"}, 0, {true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = m_root.File("trim");
    Shell("rm -rf '" + folder + "' && mkdir '" + folder + "'");
    for (std::size_t i = 0; i < c.ages.size(); ++i) {
      const std::string file = folder + "/f" + std::to_string(i);
      // touch -a sets the access time and leaves the modification time at now, so a trim that went
      // by modification would see fresh files.
      Shell("head -c 8388608 /dev/zero > '" + file + "' && touch -a -d '" + c.ages[i] + "' '" + file + "'");
    }
    ClientDownloadManager::TrimCache(FileLocation(folder.c_str()), c.limitMB * 1048576);
    for (std::size_t i = 0; i < c.ages.size(); ++i)
      EXPECT_EQ(Exists(folder + "/f" + std::to_string(i)), c.kept[i]) << i;
  }
}

TEST_F(DownloadManagerFixture, SlotsCancelResetAndMoveFailures) {
  ASSERT_TRUE(m_server.Ok());
  WriteFile(m_root.File("files/rules.json"), R"({"/slow": {"hang": true}})");
  // The hung transfers must outlast the checks up to the reset; one that timed out earlier would
  // free its slot.
  JobThread::SetDownloadInactivityTimeout(60);
  EXPECT_EQ(m_manager.ProcessJobRequest(41, Stringy("site"), One("null", "slow"), Direct(), true),
            DownloadManager::JobInProgress);
  // The one normal slot is taken: a small single file takes the thin pipe.
  EXPECT_EQ(m_manager.ProcessJobRequest(42, Stringy("site"), One("null", "slow", "1000"), Direct(), true),
            DownloadManager::JobInProgress);
  // Both slots are held by now, so a further small file is turned away, and its status says Busy
  // as well.
  EXPECT_EQ(m_manager.ProcessJobRequest(43, Stringy("site"), One("null", "slow", "1000"), Direct(), true),
            DownloadManager::Busy);
  EXPECT_EQ(Status(43), DownloadManager::Busy);
  EXPECT_EQ(Status(42), DownloadManager::JobInProgress);

  // A reset keeps the folders of the jobs it cancels and nothing else.
  Shell("mkdir -p '" + Job(44) + "' '" + Data("__Download/other/45") + "' && : > '" + Data("__Download/loose") + "'");
  m_manager.Reset();
  // The jobs stop counting as active at once, though their threads may still be ending.
  EXPECT_FALSE(m_manager.ExistsActiveJob());
  EXPECT_FALSE(Exists(Job(44)));
  EXPECT_FALSE(Exists(Data("__Download/other")));
  EXPECT_FALSE(Exists(Data("__Download/loose")));
  // The cancelled threads remove their own folders as they stop.
  for (int i = 0; i < 2000 && (Exists(Job(41)) || Exists(Job(42))); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(Exists(Job(41)));
  EXPECT_FALSE(Exists(Job(42)));

  // A required file missing from the job folder: false, and the folder goes.
  Shell("mkdir -p '" + Job(46) + "'");
  EXPECT_FALSE(m_manager.MoveFiles(46, Stringy("site"), FileLocation(m_root.File("run46").c_str()), One("null")));
  EXPECT_FALSE(Exists(Job(46)));
  // No required entry: ready at once, no folder made.
  DownloadList optional;
  optional.Add(ConstData("http://127.0.0.1:1/x"), ConstData("size:null"), ConstData("sha1:null"), ConstData(""),
               false);
  EXPECT_EQ(m_manager.ProcessJobRequest(47, Stringy("site"), optional, Direct(), true), DownloadManager::JobReady);
  EXPECT_FALSE(Exists(Job(47)));
}
