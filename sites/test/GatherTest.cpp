// Gathering a site from the test relay: by file, by difference file and by
// archive, each version checked against the relay's tree (diff -r), the
// list's hashes (sha1) and dates; and a hostile relay whose faults must
// leave the site at its last good version.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "AuthenticationHandler.h"
#include "ContentFileFixture.h"
#include "Gather.h"
#include "GatherManager.h"
#include "STDFileList.h"
#include "SiteDataFixture.h"
#include "TestRelay.h"
#include "TestSupport.h"

namespace {

// Site versions: each file's bytes and date; lists name the relay's URLs.
const char cVersions[] = R"(
import os, random, email.utils
rng = random.Random(5)
T = 1700000000
alpha1 = bytes(rng.randrange(256) for _ in range(3000))
alpha2 = alpha1[:1000] + b'X' * 10 + alpha1[1010:]
gamma1 = bytes(rng.randrange(256) for _ in range(70000))
gamma3 = gamma1[::-1]
V = {
  1: {'alpha': (alpha1, T), 'beta': (b'beta one\n', T), 'gamma': (gamma1, T), 'old': (b'gone in two\n', T)},
  2: {'alpha': (alpha2, T + 3600), 'beta': (b'beta one\n', T), 'gamma': (gamma1, T), 'new2': (b'two\n', T + 3600)},
  3: {'alpha': (alpha2, T + 3600), 'beta': (b'beta one\n', T), 'gamma': (gamma3, T + 7200), 'new2': (b'two\n', T + 3600),
      'new3': (b'three' * 1000, T + 7200)},
}
def date(t): return email.utils.formatdate(t, usegmt=True)
def make(root, base):
    for n, files in V.items():
        d = os.path.join(root, 'v%d' % n)
        os.makedirs(d, exist_ok=True)
        for name, (data, t) in files.items():
            open(os.path.join(d, name), 'wb').write(data)
            os.utime(os.path.join(d, name), (t, t))
    os.makedirs(os.path.join(root, 'diff'), exist_ok=True)
    os.makedirs(os.path.join(root, 'full'), exist_ok=True)
    diff = records([('__dif_alpha', date(T + 3600), diff_instructions([('copy', 1000), ('skip', 10),
                    ('insert', b'X' * 10), ('copy', 3000 - 1010)])), ('new2', date(T + 3600), b'two\n')])
    open(os.path.join(root, 'diff', '1'), 'wb').write(compressed(diff))
    full = compressed(records([(n, date(t), b) for n, (b, t) in sorted(V[3].items())]))
    open(os.path.join(root, 'full', '3'), 'wb').write(full)
    open(os.path.join(root, 'full', 'cut3'), 'wb').write(
        compressed(records([(n, date(t), b) for n, (b, t) in sorted(V[3].items())])[:-4000]))
    for n, files in V.items():
        parts = [entry('%s/v%d/%s' % (base, n, name), name, date(t), len(b), sha1(b)) for name, (b, t) in sorted(files.items())]
        headers = [('Version', str(n))]
        if n == 2: headers += [('SiteDiffBaseURL', base + '/diff/'), ('SiteDiffList', '1')]
        if n == 3: headers += [('FullSiteURL', base + '/full/3'), ('FullSiteURLSize', str(len(full)))]
        open(os.path.join(root, 'list%d' % n), 'wb').write(file_list(parts, headers))
        open(os.path.join(root, 'clist%d' % n), 'wb').write(compressed(file_list(parts, headers)))
        open(os.path.join(root, 'cutlist%d' % n), 'wb').write(file_list(parts, [('Version', str(n)),
             ('FullSiteURL', base + '/full/cut3'), ('FullSiteURLSize', str(len(full)))]))
    # Archives of version 3 with a record off the list, a record of the
    # reserved temporary name first, and a record claiming 4 GiB.
    v3 = [(n, date(t), b) for n, (b, t) in sorted(V[3].items())]
    parts3 = [entry('%s/v3/%s' % (base, name), name, date(t), len(b), sha1(b)) for name, (b, t) in sorted(V[3].items())]
    for name, files in (('stray3', v3 + [('stray', date(T), b'not listed')]),
                        ('temp3', [('__TempUpdateFilename', date(T), b'overwrite')] + v3),
                        ('huge3', v3[:2] + [v3[2] + (0xFFFFFFFF,)])):
        body = compressed(records(files))
        open(os.path.join(root, 'full', name), 'wb').write(body)
        open(os.path.join(root, name + 'list'), 'wb').write(file_list(parts3, [('Version', '3'),
             ('FullSiteURL', base + '/full/' + name), ('FullSiteURLSize', str(len(body)))]))
)";

// Runs the body after the shared preamble, in a fresh interpreter each time. The generator in
// cVersions is seeded with 5, so V holds the same bytes on every call, and Differences can check
// files that an earlier make() wrote. Helpers such as entry, records and compressed come from
// sitegen, so its folder must be on sys.path first.
std::string Python(const std::string& body) {
  return testsupport::RunPython("import sys\nsys.path.insert(0, '" KLD_SITES_SUPPORT_DIR "')\nfrom sitegen import *\n" +
                                std::string(cVersions) + body);
}

// At namespace scope because the log hook is a lambda without captures and can reach only
// variables of static storage.
std::vector<std::string> logLines;

// Each test gets an empty work folder, its own site and, once StartRelay has run, a relay serving
// three generated versions. A test reads a list, gathers from it, then compares the site's folder
// with the relay's tree for that version.
class GatherTest : public testing::Test {
protected:
  void SetUp() override {
    logLines.clear();
    // The hook is static state of Gather, so it must be set for each test and put back in
    // TearDown; otherwise later tests would still write to logLines.
    Gather::hooks.log = [](const Site&, const char* text) { logLines.push_back(text); };
  }
  void TearDown() override { Gather::hooks = GatherHooks(); }
  static std::string Log() {
    std::string all;
    for (const std::string& line : logLines) all += line + "\n";
    return all;
  }
  // Starts the relay and then fills its folder. The faults go in ahead of the folder rules because
  // their paths overlap: a rule for /v2/alpha also lies under the folder rule /v2/.
  void StartRelay(const std::vector<std::string>& faults = {}) {
    std::vector<std::string> rules = faults;
    for (const char* folder : {"/v1/", "/v2/", "/v3/", "/diff/", "/full/"})
      rules.push_back(testsupport::RelayRule(folder, 200, {}, "",
                                             "\"root\": " + testsupport::JsonText(m_work.File("relay") + folder)));
    m_relay = std::make_unique<testsupport::TestRelay>(m_work.Path(), "relay", "127.0.0.1", testsupport::RelayRules(rules));
    ASSERT_TRUE(m_relay->Ok());
    // make() must come after the relay is up: the lists carry absolute URLs, built from the
    // address that Url() gives for the running relay.
    Python("make('" + m_work.File("relay") + "', '" + m_relay->Url() + "')\n");
  }
  // Reads a list straight from the relay's folder, so it adds nothing to Requests(). The current
  // argument is the version the site holds: list2 read with 1 yields the difference file's URL,
  // /diff/1.
  void ReadList(STDFileList& list, const std::string& name, unsigned long current) {
    list.Reset();
    ReadSTDFileList(FileLocation(m_work.File("relay/" + name).c_str()), current, list);
    list.SetHashAlgorithm(HashAlgorithmReceiver::cSHA1);  // as its signer vouches
  }
  std::string SiteFolder() { return m_site.Get().GetFolder().FullPathName(); }
  // Empty when the site holds exactly version n, with its hashes and dates.
  std::string Differences(int n) { return Differences(n, SiteFolder()); }
  // Two checks in one string. diff -r reports changed, lacking and extra files, so a file dropped
  // from the new version must be gone from the site; names starting with two underscores are left
  // out. diff does not look at dates, so Python compares each modification time, cut to whole
  // seconds, and the hash.
  std::string Differences(int n, const std::string& folder) {
    std::string out = testsupport::RunCommand("diff -r -x '__*' '" + folder + "' '" +
                                              m_work.File("relay/v" + std::to_string(n)) + "' 2>&1").out;
    out += Python("import hashlib\nfor name, (b, t) in V[" + std::to_string(n) +
                  "].items():\n"
                  "    p = os.path.join('" + folder +
                  "', name)\n"
                  "    if sha1(open(p, 'rb').read()) != sha1(b): print('hash', name)\n"
                  "    if int(os.stat(p).st_mtime) != t: print('date', name)\n");
    return out;
  }
  std::string GatherFolder() { return m_site.Get().GetGatherFolder().FullPathName(); }
  // Lists what is left in the gather folder, hidden files included; empty means that no partial or
  // staged file stayed behind.
  std::string Staged() { return testsupport::RunCommand("ls -A '" + GatherFolder() + "'").out; }
  // The paths asked for after a point in time, where before is the size of Requests() taken then.
  // It holds only while the same relay keeps running, since a new one starts its own log.
  std::vector<std::string> RequestsSince(std::size_t before) {
    std::vector<std::string> all = m_relay->Requests();
    return std::vector<std::string>(all.begin() + static_cast<long>(before), all.end());
  }

  sitetest::Storage m_storage;
  testsupport::TempDir m_work;
  // Declared after m_storage and so destroyed before it; the relay below likewise goes before the
  // m_work folder it serves from.
  sitestest::TestSite m_site{"gathered", "http://relay.example/gathered"};
  // A pointer because the relay starts only when a test has chosen its faults, and because one
  // test replaces it for each row.
  std::unique_ptr<testsupport::TestRelay> m_relay;
  AuthenticationHandler m_auth;
};

const char cAgent[] = "Klonda KLDClient";

// One site moves through versions 1, 2 and 3 in that order, and each step builds on the files the
// one before it left.
TEST_F(GatherTest, ByFileThenByDifferenceFileThenByArchive) {
  StartRelay();
  Gather gather(m_site.Get());
  STDFileList list;

  ReadList(list, "list1", 0);
  const TransportStatus first = gather.SyncSiteByFile(list, nullptr, cAgent, nullptr, m_auth);
  ASSERT_TRUE(first.GetSuccess()) << first.GetText().Text() << Log();
  EXPECT_EQ(Differences(1), "");
  EXPECT_EQ(Staged(), "");
  // One GET for each file of version 1: alpha, beta, gamma and old.
  EXPECT_EQ(m_relay->Requests().size(), 4u);

  // Again: everything is current, nothing is fetched.
  ASSERT_TRUE(gather.SyncSiteByFile(list, nullptr, cAgent, nullptr, m_auth).GetSuccess());
  EXPECT_EQ(m_relay->Requests().size(), 4u);

  // Version 2: one GET of the difference file, then nothing it lacked.
  ReadList(list, "list2", 1);
  ASSERT_EQ(std::string(list.DiffURL().TextWithFragment().Chars(), list.DiffURL().TextWithFragment().Length()),
            m_relay->Url("/diff/1"));
  std::size_t before = m_relay->Requests().size();
  // The by-file pass follows to finish the version. It needs no request: alpha is rebuilt from the
  // site's own copy (1000 bytes copied, 10 skipped, 10 inserted, 1990 copied, 3000 in all), new2
  // is in the difference file whole, and beta and gamma have not changed.
  ASSERT_TRUE(gather.SyncSiteDiff(list, cAgent, m_auth).GetSuccess());
  ASSERT_TRUE(gather.SyncSiteByFile(list, nullptr, cAgent, nullptr, m_auth).GetSuccess());
  EXPECT_EQ(RequestsSince(before), (std::vector<std::string>{"/diff/1"}));
  EXPECT_EQ(Differences(2), "");
  EXPECT_EQ(Staged(), "");

  // Version 3 by archive.
  ReadList(list, "list3", 2);
  before = m_relay->Requests().size();
  // The archive holds all five files of version 3, so the by-file pass after it again has nothing
  // to fetch.
  ASSERT_TRUE(gather.SyncSiteFull(list, cAgent, m_auth).GetSuccess());
  ASSERT_TRUE(gather.SyncSiteByFile(list, nullptr, cAgent, nullptr, m_auth).GetSuccess());
  EXPECT_EQ(RequestsSince(before), (std::vector<std::string>{"/full/3"}));
  EXPECT_EQ(Differences(3), "");
  EXPECT_EQ(Staged(), "");
}

// The same version from a compressed list: the same files, fetched the same way.
TEST_F(GatherTest, ACompressedListGathersAsThePlainOne) {
  StartRelay();
  sitestest::TestSite other{"compressed", "http://relay.example/compressed"};
  STDFileList list;
  ReadList(list, "clist1", 0);
  EXPECT_EQ(list.Version(), 1u);
  Gather gather(other.Get());
  const TransportStatus status = gather.SyncSiteByFile(list, nullptr, cAgent, nullptr, m_auth);
  ASSERT_TRUE(status.GetSuccess()) << status.GetText().Text() << Log();
  // The folder is passed in because the one-argument form looks at m_site, not at this second
  // site.
  EXPECT_EQ(Differences(1, other.Get().GetFolder().FullPathName()), "");
  EXPECT_EQ(m_relay->Requests().size(), 4u);
}

// A relay sending far more than an entry's size: the download stops at the
// entry's size (code 17), so a child whose files may not grow past the
// list's largest entry (70,000 bytes) ends the same way; and nothing is
// written outside the gather folder.
TEST_F(GatherTest, AnEndlessBodyStaysWithinTheListsSizes) {
  // The body is 64 MiB (67,108,864 bytes), while the list gives alpha 3000.
  StartRelay({testsupport::RelayRule("/v2/alpha", 200, {}, "", "\"body_size\": " + std::to_string(64 << 20))});
  {
    // The site reaches version 1 in a scope of its own, so this Gather is gone before the fork.
    Gather gather(m_site.Get());
    STDFileList list;
    ReadList(list, "list1", 0);
    ASSERT_TRUE(gather.SyncSiteByFile(list, nullptr, cAgent, nullptr, m_auth).GetSuccess());
  }
  const std::string stamp = m_work.File("stamp");
  testsupport::WriteFile(stamp, "");
  ::sleep(1);  // the stamp's mtime is whole seconds on some file systems
  // The size limit holds for a whole process, so the gather runs in a child and the parent can
  // still write its files freely.
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the
    // child, so it still exits with a code the parent can read. It leaves through _exit so that no
    // destructor removes the folders or stops the relay the parent is still using.
    const struct rlimit limit = {70000, 70000};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    Gather gather(m_site.Get());
    STDFileList list;
    ReadList(list, "list2", 1);
    ::_exit(gather.SyncSiteByFile(list, nullptr, cAgent, nullptr, m_auth).GetCode());
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // The child's result comes back only as its exit status, which keeps the low eight bits; code 17
  // fits.
  EXPECT_EQ(WEXITSTATUS(status), TransportStatus::eContentChecksum);
  EXPECT_EQ(Differences(1), "");
  EXPECT_EQ(Staged(), "");
  // Every file changed since the stamp is the relay's own or in the gather folder.
  const std::string changed =
      testsupport::RunCommand("find '" + m_work.Path() + "' '" + SiteFolder() + "' '" + m_storage.Root().Path() + "' -newer '" + stamp +
                              "' -type f ! -path '" + GatherFolder() + "/*' ! -path '" + m_work.File("relay") + "*'")
          .out;
  // The stamp file itself does not show up, since -newer wants a strictly later time.
  EXPECT_EQ(changed, "");
}

TEST_F(GatherTest, AnArchiveCutMidRecordEndsByFileAtTheNewVersion) {
  StartRelay();
  Gather gather(m_site.Get());
  STDFileList list;
  ReadList(list, "list2", 0);
  ASSERT_TRUE(gather.SyncSiteByFile(list, nullptr, cAgent, nullptr, m_auth).GetSuccess());
  // cut3 was shortened by 4000 bytes before it was compressed, so the compressed stream itself is
  // complete and the loss shows only in the records. The last one is new3, whose body is 5000
  // bytes. Coming from version 2, the site needs only gamma and new3, and gamma lies before the
  // cut.
  ReadList(list, "cutlist3", 2);
  const std::size_t before = m_relay->Requests().size();
  EXPECT_TRUE(gather.SyncSiteFull(list, cAgent, m_auth).GetSuccess());  // the reader's error is swallowed
  ASSERT_TRUE(gather.SyncSiteByFile(list, nullptr, cAgent, nullptr, m_auth).GetSuccess());
  EXPECT_EQ(Differences(3), "");
  // The records before the cut were kept: only what it lacked came by file.
  const std::vector<std::string> requests = RequestsSince(before);
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0], "/full/cut3");
  EXPECT_LT(requests.size(), 1u + 5u);
  // After the archive, every request must be for a single file of version 3.
  for (std::size_t i = 1; i < requests.size(); ++i) EXPECT_EQ(requests[i].rfind("/v3/", 0), 0u) << requests[i];
}

// Hostile archives: what the list does not vouch for is read past, and the
// site ends exactly at the new version, the rest coming by file.
TEST_F(GatherTest, HostileArchivesEndByFileAtTheNewVersion) {
  StartRelay();
  struct Row {
    const char* name;
    bool whole;  // the archive held every file of the version
  } rows[] = {{"stray3", true}, {"temp3", true}, {"huge3", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Puts the site back to version 2, because the row before left it at version 3. cp -p keeps
    // the dates, which Differences checks as well.
    testsupport::RunCommand("rm -f '" + GatherFolder() + "'/* && find '" + SiteFolder() +
                            "' -maxdepth 1 -type f -delete && cp -p '" + m_work.File("relay/v2") + "'/* '" +
                            SiteFolder() + "'");
    ASSERT_EQ(Differences(2), "");
    Gather gather(m_site.Get());
    STDFileList list;
    ReadList(list, std::string(row.name) + "list", 2);
    const std::size_t before = m_relay->Requests().size();
    // The result is not looked at: the archive may end early, and the by-file pass after it
    // decides whether the site reached the version.
    gather.SyncSiteFull(list, cAgent, m_auth);
    const TransportStatus status = gather.SyncSiteByFile(list, nullptr, cAgent, nullptr, m_auth);
    ASSERT_TRUE(status.GetSuccess()) << status.GetText().Text() << Log();
    EXPECT_EQ(Differences(3), "");
    EXPECT_EQ(Staged(), "");
    // grep -x matches whole names, so anything but the five files and names starting with two
    // underscores is printed, such as a stray file taken from the archive.
    EXPECT_EQ(testsupport::RunCommand("ls -A '" + SiteFolder() + "' | grep -v -x -E 'alpha|beta|gamma|new2|new3|__.*'").out,
              "");
    const std::vector<std::string> requests = RequestsSince(before);
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0], "/full/" + std::string(row.name));
    // Between versions 2 and 3 only gamma and new3 differ. The huge record is gamma's and nothing
    // follows it, so exactly these two are left to fetch by file.
    if (row.whole) {
      EXPECT_EQ(requests.size(), 1u);
    } else {
      // The records before the 4 GiB one came from the archive.
      EXPECT_EQ(std::vector<std::string>(requests.begin() + 1, requests.end()),
                (std::vector<std::string>{"/v3/gamma", "/v3/new3"}));
    }
  }
}

TEST_F(GatherTest, AHostileRelayLeavesTheLastGoodVersion) {
  struct Row {
    const char* name;
    std::string fault;  // JSON members of a rule for /v2/alpha
    // eUndefinedError in a row means that any failure will do; the check of code and text below is
    // then skipped.
    TransportStatus::TransportStatusCode code;  // 3: any failure
  } rows[] = {
      {"a changed byte", "\"file\": \"CHANGED\"", TransportStatus::eContentChecksum},
      {"a long body", "\"root\": \"V2\", \"append\": \"one more\"", TransportStatus::eContentChecksum},
      {"a short body", "\"root\": \"V2\", \"cut_after\": 100", TransportStatus::eUndefinedError},
      {"a cut connection", "\"root\": \"V2\", \"cut_after\": 0", TransportStatus::eUndefinedError},
  };
  for (const Row& row : rows) {
    // Stops the previous row's relay before its successor is started on the same folder.
    m_relay.reset();
    std::string fault = row.fault;
    const std::string changed = m_work.File("changed");
    // Swaps the quoted placeholder for a path as JSON text. The quotes are replaced too (hence the
    // 2 added to the length), because JsonText brings its own. A row without the placeholder stays
    // as it is.
    for (auto [word, value] : {std::pair<std::string, std::string>{"CHANGED", changed},
                               std::pair<std::string, std::string>{"V2", m_work.File("relay/v2")}}) {
      const std::size_t at = fault.find("\"" + word + "\"");
      if (at != std::string::npos) fault.replace(at, word.size() + 2, testsupport::JsonText(value));
    }
    // The rule covers all of /v2/, but alpha comes first in the list and its failure ends the
    // gather, so it is the one file asked for.
    const std::string rule = "{\"match\": \"/v2/\", " + fault + "}";
    StartRelay({rule});
    // The changed copy: alpha of version 2 with one byte turned.
    Python("b = bytearray(V[2]['alpha'][0]); b[1500] ^= 1; open('" + changed + "', 'wb').write(bytes(b))\n");
    Gather gather(m_site.Get());
    STDFileList list;
    ReadList(list, "list1", 0);
    // Brings the site to version 1, the state it must still be in after the failure; later rows
    // find it there already.
    ASSERT_TRUE(gather.SyncSiteByFile(list, nullptr, cAgent, nullptr, m_auth).GetSuccess()) << row.name;
    ReadList(list, "list2", 1);
    const TransportStatus status = gather.SyncSiteByFile(list, nullptr, cAgent, nullptr, m_auth);
    EXPECT_FALSE(status.GetSuccess()) << row.name;
    if (row.code != TransportStatus::eUndefinedError) {
      EXPECT_EQ(status.GetCode(), row.code) << row.name;
      // The text ends with the URL of the file that failed, not with the "u" passed in.
      EXPECT_EQ(GatherManager::SiteSynchronizationText(m_site.Get(), status, "u").Text(),
                "FAILED to Synchronize - Content checksum error. - " + m_relay->Url("/v2/alpha"))
          << row.name;
    }
    EXPECT_EQ(Differences(1), "") << row.name;
    EXPECT_EQ(Staged(), "") << row.name;  // alpha comes first: nothing else was fetched
  }
}

// Long: a synchronisation from version 1 to 2 killed (kill -9) at random
// moments; the next synchronisation always ends exactly at version 2.
TEST_F(GatherTest, LongKilledSynchronisationsEndAtTheNewVersion) {
  StartRelay();
  // A fixed seed gives the same series of delays in each run, though where in the gather a kill
  // lands still depends on timing.
  std::mt19937 random(23);
  for (int kill = 0; kill < 12; ++kill) {
    // Back to version 1.
    testsupport::RunCommand("rm -f '" + GatherFolder() + "'/* && find '" + SiteFolder() +
                            "' -maxdepth 1 -type f -delete && cp -p '" + m_work.File("relay/v1") + "'/* '" +
                            SiteFolder() + "'");
    ASSERT_EQ(Differences(1), "") << kill;
    // The child is killed after 0 to 30 ms, so it may have hardly begun, be halfway, or have
    // finished and left through _exit.
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      Gather gather(m_site.Get());
      STDFileList list;
      ReadList(list, "list2", 1);
      gather.SyncSiteByFile(list, nullptr, cAgent, nullptr, m_auth);
      ::_exit(0);
    }
    ::usleep(static_cast<useconds_t>(std::uniform_int_distribution<int>(0, 30000)(random)));
    ::kill(child, SIGKILL);
    // Waiting makes sure the child is gone before the parent touches the same folders. Its status
    // is not checked, as both a kill and a normal exit are fine.
    int status = 0;
    ::waitpid(child, &status, 0);

    Gather gather(m_site.Get());
    STDFileList list;
    ReadList(list, "list2", 1);
    // Recovery as a new start would do it: a fresh Gather, the list read again, then the cleanup
    // before the gather, with whatever the killed child left still on disk.
    gather.CleanupSite(list);
    const TransportStatus again = gather.SyncSiteByFile(list, nullptr, cAgent, nullptr, m_auth);
    ASSERT_TRUE(again.GetSuccess()) << kill << ' ' << again.GetText().Text();
    EXPECT_EQ(Differences(2), "") << kill;
    EXPECT_EQ(Staged(), "") << kill;
  }
}

}  // namespace
