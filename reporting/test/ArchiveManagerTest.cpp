// The archive manager through its folders and the upload queue: python's
// email module and sha1sum judge the index and the queued archive, which
// our reader unpacks; the clock is a seam.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>

#include "Archive.h"
#include "ArchiveManager.h"
#include "ReportingFixture.h"
#include "StoragePath.h"
#include "TestSupport.h"

namespace {

constexpr std::int64_t kSecond = 1000000;
// 1 Jan 2026 00:00:00 UTC.
constexpr std::int64_t kMidnight = 1767225600ll;
std::int64_t g_now = kMidnight;

// The index's parts as python's email module reads them, one line each:
// each part's body is the entry's header block: NAME (unquoted) | SIZE | HASH | sha1 of the file the URL names; then the
// header names in order and the FileSet values.
constexpr const char* kIndexPy = R"(
import email, hashlib, sys, urllib.parse
raw = open(sys.argv[1], 'rb').read()
assert b'\n' not in raw.replace(b'\r\n', b'')
msg = email.message_from_bytes(raw)
assert msg.get_content_type() == 'multipart/x-directory2', msg.get_content_type()
assert msg.get_boundary() == '==='
print('HEADERS', ','.join(k for k in msg.keys()))
for k, v in msg.items():
    if k.startswith('FileSet-') or k in ('Archive-Size', 'MaxArchiveSize', 'SendAll', 'Unique-ID'):
        print(k, v)
for body in msg.get_payload():
    assert not body.keys()
    part = email.message_from_string(body.get_payload())
    assert part['URL'].startswith('file:///')
    path = urllib.parse.unquote(part['URL'][len('file://'):])
    digest = hashlib.sha1(open(path, 'rb').read()).hexdigest()
    print('ITEM', urllib.parse.unquote(part['NAME']), part['SIZE'], part['TYPE'], part['HASH'] == digest)
)";

class ArchiveManagerTest : public reportingtest::ReportingFixture {
protected:
  void SetUp() override {
    ReportingFixture::SetUp();
    global = StoragePath::GetGlobalLocation().FullPathName();
    // Set once per process, so it must outlive every test's storage.
    static const testsupport::TempDir bufferRoot;
    buffer = bufferRoot.Path() + "/UploadBuffer";
    ArchiveManager::SetBufferDirectory(FileLocation(buffer.c_str()));
    testsupport::RunCommand("rm -rf '" + global + "/Archive' '" + buffer + "'");
    for (const char* name : {"OperatingMode", "IntervalSeconds", "MaxArchiveSize", "SendAll"})
      Setting(name, nullptr);
    for (const char* name : {"LastArchive", "LastIntervalNumber"})
      optionstest::StoreSetting(std::string("__KLDClient_ArchiveManager_") + name, nullptr);
    g_now = kMidnight;
    ArchiveManager::s_now = [] { return Instant(g_now * kSecond); };
    ArchiveManager::ResetForTests();
    sets = work.Path() + "/sets";
    ::mkdir(sets.c_str(), 0700);
  }
  void TearDown() override {
    ArchiveManager::ResetForTests();
    ArchiveManager::s_now = nullptr;
    for (const std::string& name : setNames) optionstest::StoreSetting(name, nullptr);
    ReportingFixture::TearDown();
  }
  static void Setting(const char* name, const char* value) {
    optionstest::StoreSetting(std::string("_KLDClient_ArchiveManager_") + name, value);
  }
  void FileSet(const std::string& name, const std::string& value) {
    setNames.push_back("_KLDClient_ArchiveManager_FileSet-" + name);
    optionstest::StoreSetting(setNames.back(), value.c_str());
  }
  std::string Queued() const {
    const testsupport::CommandResult r = testsupport::RunCommand("ls '" + buffer + "/sha1' 2>/dev/null");
    return r.out.empty() ? "" : r.out.substr(0, r.out.size() - 1);
  }
  // The queued archive unpacked by our reader into a fresh folder.
  std::string Unpack(const std::string& name) {
    const std::string folder = work.File("unpacked" + std::to_string(++unpacked));
    ::mkdir(folder.c_str(), 0700);
    ArchiveReader(FileLocation((buffer + "/sha1/" + name).c_str()), FileLocation(folder.c_str()));
    return folder;
  }
  std::string Members(const std::string& folder) {
    std::set<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
      while (const dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.') names.insert(entry->d_name);
      ::closedir(dir);
    }
    std::string text;
    for (const std::string& name : names) text += name + " ";
    return text;
  }
  std::string Index(const std::string& folder) {
    testsupport::WriteFile(work.File("index.py"), kIndexPy);
    return testsupport::RunCommand(std::string(testsupport::kPython) + " " + work.File("index.py") + " '" + folder +
                                   "/Index.txt' 2>&1")
        .out;
  }
  // The queued file leaves the queue as the upload worker takes it.
  void SendOut() { testsupport::RunCommand("rm -f '" + buffer + "/sha1/'*"); }
  void Pass(std::int64_t seconds, unsigned long id = 3600, long progress = 0, bool paused = false) {
    g_now += seconds;
    ArchiveManager::The().DoWork(id, progress, paused);
  }

  testsupport::TempDir work;
  std::string global;
  std::string buffer;
  std::string sets;
  std::vector<std::string> setNames;
  int unpacked = 0;
};

TEST_F(ArchiveManagerTest, TwentyFilesQueuedIndexedAndOnlyChangesSentAfterwards) {
  Setting("OperatingMode", "1");
  const std::string logs = sets + "/logs";
  ::mkdir(logs.c_str(), 0700);
  for (int i = 0; i < 17; ++i)
    testsupport::WriteFile(logs + "/f" + std::to_string(100 + i) + ".log", std::string(50 + i, 'a' + i % 26));
  // Names that must come back as they were stored: an escape-like text, a
  // blank, and a line end that would otherwise forge an index line.
  testsupport::WriteFile(logs + "/a%2Fb c.log", "percent");
  testsupport::WriteFile(logs + "/line\r\nSIZE: 0.log", "lines");
  testsupport::WriteFile(logs + "/__x.log", "leading underscores");
  ASSERT_EQ(::mkfifo((logs + "/pipe.log").c_str(), 0600), 0);
  FileSet("logs", logs);
  FileSet("_hidden", logs);
  FileSet("c:olon", logs);
  FileSet("cr", logs + "\r\nFileSet-forged: /etc");
  FileSet("lf%0AFileSet-forged", logs);

  Pass(0);
  const std::string first = Queued();
  ASSERT_EQ(first.size(), 40u) << first;
  EXPECT_EQ(testsupport::RunCommand("sha1sum '" + buffer + "/sha1/" + first + "'").out.substr(0, 40), first);
  const std::string folder = Unpack(first);
  const std::string index = Index(folder);
  EXPECT_NE(index.find("HEADERS MIME-Version,Content-Type,Unique-ID,Archive-Size,SendAll,Date,FileSet-logs\n"),
            std::string::npos)
      << index;
  EXPECT_NE(index.find("Unique-ID 3600\n"), std::string::npos);
  EXPECT_EQ(index.find("forged"), std::string::npos) << index;
  EXPECT_NE(index.find("ITEM logs_0_a%2Fb c.log 7 FILE True\n"), std::string::npos) << index;
  EXPECT_NE(index.find("ITEM logs_0_x.log 19 FILE True\n"), std::string::npos) << index;
  EXPECT_NE(index.find("ITEM logs_0_line\r\nSIZE: 0.log 5 FILE True\n"), std::string::npos) << index;
  EXPECT_EQ(index.find("pipe"), std::string::npos) << index;
  int items = 0;
  for (std::size_t at = index.find("ITEM "); at != std::string::npos; at = index.find("ITEM ", at + 1)) ++items;
  EXPECT_EQ(items, 20);
  EXPECT_EQ(index.find("False"), std::string::npos) << index;
  // Every stored name is a member, beside the index.
  const std::string members = Members(folder);
  // (the reader turns "%" of an escape-like member name into "_")
  EXPECT_NE(members.find("logs_0_a_2Fb c.log"), std::string::npos) << members;
  EXPECT_NE(members.find("logs_0_f116.log"), std::string::npos) << members;

  // Sent out: the next pass merges it into Last; nothing is due in the interval.
  SendOut();
  Pass(60);
  EXPECT_EQ(Queued(), "");
  EXPECT_EQ(ArchiveManager::State(), e_waitingToMakeNextArchive);

  // The next day: unchanged files are listed, not carried; one change is.
  testsupport::WriteFile(logs + "/f105.log", "changed");
  Pass(86400);
  const std::string second = Queued();
  ASSERT_EQ(second.size(), 40u);
  const std::string again = Unpack(second);
  EXPECT_EQ(Members(again), "Index.txt logs_0_f105.log ") << Index(again);
  const std::string secondIndex = Index(again);
  EXPECT_NE(secondIndex.find("Archive-Size 7\n"), std::string::npos) << secondIndex;
  EXPECT_NE(secondIndex.find("ITEM logs_0_a%2Fb c.log 7 FILE True\n"), std::string::npos) << secondIndex;
}

TEST_F(ArchiveManagerTest, SendAllCarriesUnchangedFilesFromLast) {
  Setting("OperatingMode", "1");
  testsupport::WriteFile(sets + "/one.txt", "0123456789");
  FileSet("s", sets);
  Pass(0);
  SendOut();
  Pass(60);
  Setting("SendAll", "1");
  Pass(86400);
  const std::string folder = Unpack(Queued());
  EXPECT_EQ(Members(folder), "Index.txt s_0_one.txt ");
  EXPECT_EQ(testsupport::ReadFile(folder + "/s_0_one.txt"), "0123456789");
  EXPECT_NE(Index(folder).find("Archive-Size 10\n"), std::string::npos);
}

TEST_F(ArchiveManagerTest, OversizedSetCarriesOnlyItsIndexAndCountsEverything) {
  Setting("OperatingMode", "1");
  Setting("MaxArchiveSize", "1000");
  for (int i = 0; i < 5; ++i) testsupport::WriteFile(sets + "/big" + std::to_string(i), std::string(400, 'x'));
  FileSet("big", sets);
  Pass(0);
  const std::string folder = Unpack(Queued());
  EXPECT_EQ(Members(folder), "Index.txt ");
  const std::string index = Index(folder);
  EXPECT_NE(index.find("Archive-Size 2000\n"), std::string::npos) << index;
  EXPECT_NE(index.find("MaxArchiveSize Exceeded\n"), std::string::npos) << index;
}

// du, asking all through the build, never sees Next hold more than the
// limit and one file: nothing is copied once the limit would be passed.
TEST_F(ArchiveManagerTest, NextStaysWithinTheLimitWhileAnOversizedSetIsBuilt) {
  constexpr long kFile = 2 << 20;
  constexpr long kLimit = 8 << 20;
  Setting("OperatingMode", "1");
  Setting("MaxArchiveSize", std::to_string(kLimit).c_str());
  testsupport::RunCommand("for i in $(seq 1 40); do head -c " + std::to_string(kFile) + " /dev/urandom > '" + sets +
                          "'/big$i; done");
  FileSet("big", sets);
  const std::string next = global + "/Archive/Next";
  const std::string stop = work.File("stop");
  const pid_t watcher = ::fork();
  ASSERT_GE(watcher, 0);
  if (watcher == 0) {
    ::execl("/bin/sh", "sh", "-c",
            ("while [ ! -e '" + stop + "' ]; do du -sb '" + next + "' 2>/dev/null; done > '" + work.File("du.log") +
             "'")
                .c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::usleep(100000);
  Pass(0);
  ::usleep(100000);
  testsupport::WriteFile(stop, "");
  int status = 0;
  ::waitpid(watcher, &status, 0);
  const std::string largest = testsupport::RunPython(
      "sizes = [int(l.split()[0]) for l in open('" + work.File("du.log") + "') if l.strip()]\n"
      "print(len(sizes), max(sizes or [0]), end='')\n");
  const long samples = std::atol(largest.c_str());
  const long peak = std::atol(largest.c_str() + largest.find(' ') + 1);
  EXPECT_GT(samples, 0);
  EXPECT_LE(peak, kLimit + kFile + 65536) << largest;
  const std::string index = Index(Unpack(Queued()));
  EXPECT_NE(index.find("MaxArchiveSize Exceeded\n"), std::string::npos) << index;
}

// Computer 3600 with a day's interval: its interval begins at 01:00 UTC.
TEST_F(ArchiveManagerTest, IntervalsBeginAtTheComputersOffsetAndPassesAreSpaced) {
  Setting("OperatingMode", "1");
  testsupport::WriteFile(sets + "/one.txt", "x");
  FileSet("s", sets);
  struct Case {
    std::int64_t at;  // seconds after midnight
    unsigned long id;
    bool archives;
  } cases[] = {
      {0, 0, false},         // id 0 never archives
      {1800, 3600, true},    // the first pass after installation is always due
      {1830, 3600, false},   // within 60 s of the last pass
      {3500, 3600, false},   // still the same interval
      {3600, 3600, true},    // 01:00:00 UTC
      {7200, 3600, false},
      {90000, 3600, true},   // 01:00 the next day
  };
  std::string last;
  for (const Case& c : cases) {
    g_now = kMidnight + c.at;
    ArchiveManager::The().DoWork(c.id, 0, false);
    const std::string queued = Queued();
    EXPECT_EQ(queued != last, c.archives) << c.at;
    last = queued;
  }
}

TEST_F(ArchiveManagerTest, PausedUploadsBuildNothingButStillMerge) {
  Setting("OperatingMode", "1");
  testsupport::WriteFile(sets + "/one.txt", "x");
  FileSet("s", sets);
  Pass(0, 3600, 0, true);
  EXPECT_EQ(Queued(), "");
  Pass(60);
  ASSERT_NE(Queued(), "");
  SendOut();
  Pass(60, 3600, 0, true);
  struct stat info;
  EXPECT_EQ(::stat((global + "/Archive/Last/s_0_one.txt").c_str(), &info), 0);
  EXPECT_EQ(::stat((global + "/Archive/Last/Index.txt").c_str(), &info), 0);
}

TEST_F(ArchiveManagerTest, ArchiveNowRefusals) {
  testsupport::WriteFile(sets + "/one.txt", "x");
  FileSet("s", sets);
  EXPECT_STREQ(ArchiveManager::The().ArchiveNow(0), "No valid computer id");
  EXPECT_STREQ(ArchiveManager::The().ArchiveNow(5),
               "Unable to archive now because ArchiveManager not in Manual Operating Mode");
  Setting("OperatingMode", "2");
  EXPECT_EQ(ArchiveManager::The().ArchiveNow(5), nullptr);
  EXPECT_EQ(Queued().size(), 40u);
  EXPECT_STREQ(ArchiveManager::The().ArchiveNow(5),
               "Unable to archive now because last archive is still in the UploadManager queue.");
  // Manual mode never archives on its own.
  SendOut();
  Pass(0, 5);
  Pass(86400, 5);
  EXPECT_EQ(Queued(), "");
}

TEST_F(ArchiveManagerTest, RestartAbandonsAnArchiveLeftHalfWritten) {
  ArchiveManager::The();
  ArchiveManager::ResetForTests();
  testsupport::WriteFile(global + "/Archive/Next/Index.tmp", "partial");
  testsupport::WriteFile(global + "/Archive/Next/Archive.dat", "partial");
  testsupport::WriteFile(global + "/Archive/Next/s_0_x", "partial");
  ArchiveManager::The();
  EXPECT_EQ(ArchiveManager::State(), e_waitingToMakeNextArchive);
  EXPECT_EQ(Members(global + "/Archive/Next"), "");
}

}  // namespace
