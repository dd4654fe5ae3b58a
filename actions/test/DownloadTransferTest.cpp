// The resumable transfer and the job thread, against the python3 peer and
// sha1sum.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "ActionPorts.h"
#include "DownloadFailures.h"
#include "DownloadTestSupport.h"
#include "HttpRestartableHandler.h"
#include "JobThread.h"
#include "SettingsFiles.h"
#include "SettingsStore.h"
#include "ThreadKiller.h"

using namespace downloadtest;
using testsupport::RandomBytes;
using testsupport::ReadFile;
using testsupport::RunCommand;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// Leaves the first count bytes of data as an interrupted transfer of file 1
// would: "1_tmp" and the records of its complete blocks.
void Interrupt(const std::string& folder, const DownloadFileInfo& info, const std::string& data, std::size_t count) {
  // The handler is driven by hand, in the order a real response would arrive: set up, status,
  // header, body. Nothing is sent to the URL given here. With 25000 bytes the folder ends up with
  // "1_tmp" and a "1_hash" of 120 bytes: a 40-byte version record and one 40-byte record for each
  // of the two full 10000-byte blocks.
  HttpRestartableHandler handler;
  handler.Set(info, Stringy("http://127.0.0.1:1/x"), FileLocation(folder.c_str()), 1, 0, Stringy(""));
  // A failed ASSERT returns from this helper only, so the calling test would go on without its
  // partial files.
  ASSERT_TRUE(handler.NeedToReceive());
  handler.SetHttpStatus(200);
  handler.ProcessResponseHeader("http/1.0 200 ok\r\n");
  handler.ReceiveStart();
  handler.Receive(data.data(), static_cast<unsigned long>(count));
  // Reset comes straight after the body bytes, with no end of transfer signalled. That is what
  // makes this an interruption: the partial files stay and nothing is renamed to the final name.
  handler.Reset();
}

// The sha1sum of every 10000-byte piece of a file (split -b 10000).
std::string PieceHashes(const TempDir& dir, const std::string& file) {
  // split names its pieces in alphabetical order, so the glob visits them in file order. The size
  // test drops a short last piece, as the hash file does not record one, and tr joins the digests
  // without separators. For 25000 bytes this gives two digests, 80 characters.
  return Shell("cd '" + dir.Path() + "' && rm -rf pieces && mkdir pieces && split -b 10000 '" + file +
                    "' pieces/p && for p in pieces/p*; do [ $(stat -c %s $p) = 10000 ] && sha1sum $p | cut -c1-40; "
                    "done | tr -d '\\n'")
      .out;
}

std::string Records(const std::string& hashFile) {
  // Skips the 40-byte version record, leaving the joined block digests in the form PieceHashes
  // returns. A file with the version record alone, or less, gives an empty string.
  const std::string all = ReadFile(hashFile);
  return all.size() > 40 ? all.substr(40) : std::string();
}

}  // namespace

TEST(DownloadTransfer, InterruptedFileResumesAfterItsVerifiedBlocks) {
  TempDir dir;
  const std::string data = RandomBytes(25000, 1);
  // With no size and no SHA-1 in the entry, the block records are the sole evidence that the bytes
  // on disk are good.
  const DownloadFileInfo info = Entry("", "", "");
  Interrupt(dir.Path(), info, data, 25000);
  // Before the end: header and two blocks, the 5000-byte tail unrecorded.
  EXPECT_EQ(ReadFile(dir.File("1_hash")).size(), 120u);
  EXPECT_EQ(ReadFile(dir.File("1_hash")).substr(0, 7), "hash1.0");
  // Equality with the sha1sum output pins the record format: 40 lower-case hex digits per block,
  // in file order, with nothing between them.
  EXPECT_EQ(Records(dir.File("1_hash")), PieceHashes(dir, dir.File("1_tmp")));

  // A second handler has nothing in memory from the first, so whatever it knows about the transfer
  // comes from the two files. Its URL differs from the one Interrupt used, so resuming does not
  // depend on the source staying the same.
  HttpRestartableHandler handler;
  handler.Set(info, Stringy("http://h/x"), FileLocation(dir.Path().c_str()), 1, 0, Stringy(""));
  ASSERT_TRUE(handler.NeedToReceive());
  EXPECT_EQ(handler.BytesReceived(), 20000u);
  // The unverified tail is cut off, so no stale byte can survive.
  EXPECT_EQ(ReadFile(dir.File("1_tmp")), data.substr(0, 20000));
  Stringy request;
  // The range starts at the first byte not yet verified, 20000, counting from zero, and is left
  // open at the end because the entry gives no size.
  handler.ProcessRequestHeader(request);
  EXPECT_NE(std::string(request.Text()).find("Range:bytes=20000-\r\n"), std::string::npos);
  EXPECT_EQ(std::string(request.Text()).find("x-kld-download"), std::string::npos);
}

// A block counts if its record is intact and its 10000 bytes are all present; the offset is the
// end of the last such block in an unbroken run from the start. Byte 80 of the hash file is where
// the second block's record begins (40 version, 40 first block), so damage there leaves 10000.
// Cutting the hash file to 100 bytes leaves half of that record, with the same result.
TEST(DownloadTransfer, DamagedPartialFilesResumeFromTheLastGoodBlock) {
  struct Case {
    const char* name;
    const char* damage;  // shell command run in the folder
    std::uint64_t offset;
    // When not even the first block can be kept, the hash file must be gone after NeedToReceive,
    // so that old records cannot be paired with newly received bytes.
    bool hashFileKept;
  } cases[] = {
      {"second record wrong", "printf Z | dd of=1_hash bs=1 seek=80 conv=notrunc 2>/dev/null", 10000, true},
      {"partial file short", "truncate -s 15000 1_tmp", 10000, true},
      {"partial file short of every block", "truncate -s 9999 1_tmp", 0, false},
      {"version record wrong", "printf X | dd of=1_hash bs=1 seek=0 conv=notrunc 2>/dev/null", 0, false},
      {"hash file cut inside a record", "truncate -s 100 1_hash", 10000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string data = RandomBytes(30000, 2);
    const DownloadFileInfo info = Entry("", "", "");
    Interrupt(dir.Path(), info, data, 25000);
    // The status check makes sure the damage was really done; otherwise a failing command would
    // leave a sound file and the case would test something else.
    ASSERT_EQ(Shell("cd '" + dir.Path() + "' && " + c.damage).status, 0);
    HttpRestartableHandler handler;
    handler.Set(info, Stringy("http://h/x"), FileLocation(dir.Path().c_str()), 1, 0, Stringy(""));
    ASSERT_TRUE(handler.NeedToReceive());
    EXPECT_EQ(handler.BytesReceived(), c.offset);
    EXPECT_EQ(Exists(dir.File("1_hash")), c.hashFileKept);
    // The partial file must still hold at least the bytes the handler claims to have. For the
    // cases with offset 0 this holds whatever the size.
    EXPECT_EQ(ReadFile(dir.File("1_tmp")).size() >= c.offset, true);
  }
}

// The handler stands at byte 20000 in every case. A 206 passes if its range starts there, ends at
// total minus 1 and agrees with the entry's size: 20000-29999/30001 fails as a range because the
// last byte should be 30000, while 20000-29999/30000 against a size of 31000 is a sound range of
// the wrong file. A 500 is refused for its status even though its range is good.
TEST(DownloadTransfer, ResponseHeaderChecks) {
  struct Case {
    int status;
    const char* headers;
    const char* size;
    const char* outcome;  // "ok", or the class thrown
    // The length logged is that of the whole file: the 206 case logs 30000, not the 10000 bytes
    // still to come.
    std::uint32_t logged;
  } cases[] = {
      {206, "http/1.1 206 x\r\ncontent-range: bytes 20000-29999/30000\r\n", "30000", "ok", 30000},
      {206, "http/1.1 206 x\r\ncontent-range: bytes 20000-29999/30001\r\n", "30000", "range", 0},
      {206, "http/1.1 206 x\r\ncontent-range: bytes 20000-29999/30000\r\n", "31000", "size", 0},
      {206, "http/1.1 206 x\r\ncontent-range: bytes 10000-29999/30000\r\n", "", "range", 0},
      {206, "http/1.1 206 x\r\ncontent-range: bytes 29999-20000/20001\r\n", "", "range", 0},
      {206, "http/1.1 206 x\r\ncontent-range: items 20000-29999/30000\r\n", "", "range", 0},
      {206, "http/1.1 206 x\r\ncontent-range: bytes 20000-29999\r\n", "", "range", 0},
      {206, "http/1.1 206 x\r\ncontent-length: 10000\r\n", "", "range", 0},
      {500, "http/1.1 500 x\r\ncontent-range: bytes 20000-29999/30000\r\n", "", "status", 0},
      {200, "http/1.1 200 x\r\ncontent-length: 30000\r\n", "30000", "ok", 30000},
      {200, "http/1.1 200 x\r\ncontent-length: 30000\r\n", "29000", "size", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headers);
    TempDir dir;
    const DownloadFileInfo info = Entry("", c.size, "");
    Interrupt(dir.Path(), info, RandomBytes(30000, 3), 25000);
    HttpRestartableHandler handler;
    // File number 2 is used so that the length log shows where a slot lies: file 1 has bytes 0 to
    // 3, file 2 has bytes 4 to 7.
    handler.Set(info, Stringy("http://h/x"), FileLocation(dir.Path().c_str()), 2, 0, Stringy(""));
    handler.SetContentLengthLogLoc(FileLocation(dir.File("pending").c_str()));
    // File 2 reuses file 1's partial files for the fixture.
    RunCommand("cd '" + dir.Path() + "' && mv 1_tmp 2_tmp && mv 1_hash 2_hash");
    // The partial files must have their new names before this call, which is the one that looks at
    // them and sets the resume point.
    ASSERT_TRUE(handler.NeedToReceive());
    ASSERT_EQ(handler.BytesReceived(), 20000u);
    handler.SetHttpStatus(c.status);
    // The handler gets the body length through its own setter, so the header text alone is not
    // enough. This matches the two 200 cases; the 206 case with content-length 10000 is left
    // without one.
    if (std::string(c.headers).find("content-length: 30000") != std::string::npos) handler.SetContentLength(30000);
    std::string outcome = "ok";
    // The three classes are told apart because the job writes the failure's name into its marker.
    // Another exception type would escape the test and fail it.
    try {
      handler.ProcessResponseHeader(c.headers);
    } catch (const HttpRestartableBadRangeSpecifier&) {
      outcome = "range";
    } catch (const HttpRestartableSizeMismatch&) {
      outcome = "size";
    } catch (const HttpRestartableBadHttpStatus&) {
      outcome = "status";
    }
    EXPECT_EQ(outcome, c.outcome);
    if (outcome == "ok") {
      const std::string log = ReadFile(dir.File("pending"));
      ASSERT_EQ(log.size(), 8u);
      EXPECT_EQ(log.substr(4), testsupport::BigEndianWord(c.logged));
      // File 1's slot was never written by this handler and must read as zero, not be missing, or
      // file 2's length would sit in the wrong place.
      EXPECT_EQ(log.substr(0, 4), std::string(4, '\0'));
    }
  }
}

// Pause is used up by the throw: the plain GetStop after it must return. The kill flag is shared
// by the whole process, so it is cleared before Cancel is tried, both to let Cancel's own signal
// show and to keep later tests from being stopped.
TEST(DownloadTransfer, StopsThrowTheirSignals) {
  HttpRestartableHandler handler;
  handler.GetStop();
  handler.Pause();
  EXPECT_THROW(handler.GetStop(), HttpHandlerPAUSE);
  handler.GetStop();
  ThreadKiller::m_kill.store(true);
  EXPECT_THROW(handler.GetStop(), HttpHandlerKilled);
  ThreadKiller::m_kill.store(false);
  handler.Cancel();
  EXPECT_THROW(handler.GetStop(), HttpHandlerCANCEL);
}

class DownloadJob : public ServedJob {
protected:
  // MakeFile also creates the "files" and "job" folders, so it must run before a test uses either;
  // the peer is already running by then, being a member. 123457 bytes make 12 full blocks and a
  // tail of 3457, so a transfer exercises both.
  void SetUp() override { MakeFile(123457, 4); }
  DownloadList One(const std::string& path, const std::string& size, const std::string& sha1) {
    // The qualification is needed: a plain One would find this member, which hides the namespace
    // function, and call itself without end.
    return downloadtest::One(m_server.Url(path), size, sha1);
  }
};

// A finished job is judged by the files in its folder: "0" holding "A" for success, "failed"
// holding the failure's name, "retry" holding a 12-byte record when another attempt is due. The
// cases also fix which failures are final: a wrong hash and a bad range fail at once, while a
// server error, a cut body or an overlong body is retried as long as the limit allows.
TEST_F(DownloadJob, OutcomesAndMarkers) {
  ASSERT_TRUE(m_server.Ok());
  const std::string size = std::to_string(m_data.size());
  const std::string half = m_data.substr(0, 60000);
  struct Case {
    const char* name;
    std::string rules;
    std::string size;
    std::string sha1;
    // With a limit of 6 the first failure leaves a retry record; with 0 the same server error
    // becomes the job's final failure.
    unsigned long maxRetries;
    std::string failed;  // expected "failed"; empty: none
    bool retry;          // a retry record is expected
    // Bytes an interrupted transfer left, so that the job resumes after
    // their verified blocks; 0: a fresh job.
    std::size_t interrupted = 0;
  } cases[] = {
      {"upper-case SHA-1 passes", "{}", size, Upper(m_sha1), 6, "", false},
      {"no size and no hash", "{}", "", "", 6, "", false},
      {"wrong SHA-1 fails for good", "{}", size, std::string(40, '0'), 6, "HttpRestartableHashMismatch", false},
      {"md5 cannot match", "{}", size, "", 6, "", false},
      {"server error is retried", R"({"/f.bin": {"status": 500}})", size, m_sha1, 6, "", true},
      {"retry limit 0 fails at once", R"({"/f.bin": {"status": 500}})", size, m_sha1, 0,
       "HttpRestartableBadHttpStatus", false},
      {"cut body without a length is retried",
       R"({"/f.bin": {"raw": "HTTP/1.0 200 OK\r\n\r\nshort"}})", size, "", 6, "", true},
      {"body past the size is refused as it comes",
       R"({"/f.bin": {"raw": "HTTP/1.0 200 OK\r\n\r\nmore than the three bytes announced"}})", "3", "", 6, "", true},
      {"cut body without size or hash is retried",
       R"({"/f.bin": {"raw": "HTTP/1.0 200 OK\r\nContent-Length: 9\r\n\r\nshort"}})", "", "", 6, "", true},
      {"range total wrong at the resume point",
       R"({"/f.bin": {"raw": "HTTP/1.0 206 P\r\nContent-Range: bytes 20000-29999/30001\r\n\r\nx"}})", "", "", 6,
       "HttpRestartableBadRangeSpecifier", false, 25000},
      {"206 without a range",
       R"({"/f.bin": {"raw": "HTTP/1.0 206 P\r\nContent-Length: 1\r\n\r\nx"}})", "", "", 6,
       "HttpRestartableBadRangeSpecifier", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Markers and requests of the case before would otherwise be taken for this one's.
    Clear();
    Rules(c.rules);
    JobThread::SetMaxRetries(c.maxRetries);
    DownloadList list = One("f.bin", c.size, c.sha1);
    // An MD5 can only be given through the text form of an entry, so the list is rebuilt here. The
    // row's own expectations do not cover this case; it is checked apart below.
    if (std::string(c.name) == "md5 cannot match") {
      list.Reset();
      list.Add(ConstData((size + ", md5:" + m_sha1 + ", " + m_server.Url("f.bin")).c_str()));
    }
    // The list counts entries from 0, the files on disk from 1: entry 0 is the one saved as
    // "1_tmp".
    if (c.interrupted != 0) Interrupt(Job(""), list.GetDownloadFileInfo(0), m_data, c.interrupted);
    // The minute may change while the job runs, so the clock is read on both sides and the record
    // may hold either value.
    const std::uint32_t before = JobRetryState::NowMinutes();
    RunJob(Job(""), list);
    const std::uint32_t after = JobRetryState::NowMinutes();
    if (c.interrupted != 0) {
      // One request and no more: the bad range ends the job without a second try from the start.
      ASSERT_EQ(m_server.Requests().size(), 1u);
      EXPECT_NE(m_server.Requests()[0].find("\"range\": \"bytes=20000-\""), std::string::npos) << m_server.Requests()[0];
    }
    const bool success = c.failed.empty() && !c.retry && std::string(c.name) != "md5 cannot match";
    EXPECT_EQ(Exists(Job("0")), success);
    if (success) {
      EXPECT_EQ(ReadFile(Job("0")), "A");
      EXPECT_EQ(Sha1Sum(Job("1")), m_sha1);
      EXPECT_FALSE(Exists(Job("1_tmp")));
      EXPECT_FALSE(Exists(Job("1_hash")));
      // One file means one 4-byte slot in "pending", holding the size of the whole file.
      EXPECT_EQ(ReadFile(Job("pending")), testsupport::BigEndianWord(static_cast<std::uint32_t>(m_data.size())));
    }
    if (std::string(c.name) == "md5 cannot match") {
      EXPECT_EQ(ReadFile(Job("failed")), "HttpRestartableHashMismatch");
      // The job is refused before the peer is contacted, so no download is wasted on a file that
      // could not be accepted.
      EXPECT_TRUE(m_server.Requests().empty());
    } else {
      // An absent marker counts as an empty one, which is how the table writes "no failure".
      EXPECT_EQ(Exists(Job("failed")) ? ReadFile(Job("failed")) : "", c.failed);
    }
    EXPECT_EQ(Exists(Job("retry")), c.retry);
    if (c.size == "3") {
      // The body is longer than the 3 bytes of the entry; the excess must not reach the disk, not
      // even in the partial file.
      EXPECT_LE(ReadFile(Job("1_tmp")).size(), 3u);
    }
    if (c.retry) {
      const std::string record = ReadFile(Job("retry"));
      ASSERT_EQ(record.size(), 12u);
      // The record is three big-endian 32-bit words; the second is the count of failures, 1 after
      // this first one.
      EXPECT_EQ(record.substr(0, 8), testsupport::BigEndianWord(16) + testsupport::BigEndianWord(1));
      const std::string last = record.substr(8);
      EXPECT_TRUE(last == testsupport::BigEndianWord(before) || last == testsupport::BigEndianWord(after));
      // python3's reading: the interval, the count and the minute of the
      // failure, against its own clock.
      EXPECT_EQ(testsupport::RunPython("import struct, sys, time\n"
                                       "i, n, m = struct.unpack('>III', open(sys.stdin.read(), 'rb').read())\n"
                                       "print(i, n, abs(m - int(time.time() // 60)) <= 1, end='')\n",
                                       Job("retry")),
                "16 1 True");
      EXPECT_FALSE(Exists(Job("1")));
    }
  }
}

// If the server ignores the range it sends the file from byte 0, and the handler has to start
// over. Appending that body at 20000 would give a file whose SHA-1 differs, which the digest check
// would catch. Both cases must manage with one request.
TEST_F(DownloadJob, ResumesWithARangeAndChecksTheWholeFile) {
  ASSERT_TRUE(m_server.Ok());
  struct Case {
    const char* name;
    std::string rules;
    std::string expectedRange;
  } cases[] = {
      {"server honours the range", "{}", "bytes=20000-"},
      {"server ignores the range", R"({"/f.bin": {"norange": true}})", "bytes=20000-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Clear();
    Rules(c.rules);
    const DownloadList list = One("f.bin", std::to_string(m_data.size()), m_sha1);
    Interrupt(Job(""), list.GetDownloadFileInfo(0), m_data, 25000);
    RunJob(Job(""), list);
    EXPECT_EQ(ReadFile(Job("0")), "A");
    EXPECT_EQ(Sha1Sum(Job("1")), m_sha1);
    const std::vector<std::string> requests = m_server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].find("\"range\": \"" + c.expectedRange + "\""), std::string::npos) << requests[0];
  }
}

TEST_F(DownloadJob, StaleLongerPartialFileWithoutHashIsReplaced) {
  ASSERT_TRUE(m_server.Ok());
  // Without a "1_hash" none of these bytes can be verified. If the job wrote over them without
  // cutting the file, the last 5000 would outlive the download; the entry has no size, so the
  // SHA-1 is what would show it.
  WriteFile(Job("1_tmp"), RandomBytes(m_data.size() + 5000, 9));
  RunJob(Job(""), One("f.bin", "", m_sha1));
  EXPECT_EQ(ReadFile(Job("0")), "A");
  EXPECT_EQ(Sha1Sum(Job("1")), m_sha1);
}

TEST_F(DownloadJob, DeadPeerEndsWithARetryNotAHang) {
  ASSERT_TRUE(m_server.Ok());
  Rules(R"({"/f.bin": {"hang": true}})");
  // Shorter than the guard's 10, to keep the test quick. The setting is static, and the guard's
  // destructor puts back the normal value.
  JobThread::SetDownloadInactivityTimeout(1);
  RunJob(Job(""), One("f.bin", "", ""));
  EXPECT_FALSE(Exists(Job("0")));
  EXPECT_FALSE(Exists(Job("failed")));
  EXPECT_TRUE(Exists(Job("retry")));
}

TEST_F(DownloadJob, RetriesNotCountedLeaveNoTrace) {
  ASSERT_TRUE(m_server.Ok());
  const std::string dead = "http://127.0.0.1:" + std::to_string(m_server.Port()) + "/f.bin";
  m_server.Stop();
  DownloadList list;
  list.Add(Entry(dead, "", ""));
  RunJob(Job(""), list, false);
  // A partial file is allowed to remain, so names with "_tmp" are filtered out; a "retry",
  // "failed" or other file would show up in the listing.
  EXPECT_EQ(RunCommand("ls -A '" + Job("") + "' | grep -v _tmp").out, "");
}

TEST_F(DownloadJob, StopKeepsPartialFilesAndWritesNoMarker) {
  ASSERT_TRUE(m_server.Ok());
  const DownloadList list = One("f.bin", "", m_sha1);
  Interrupt(Job(""), list.GetDownloadFileInfo(0), m_data, 25000);
  // RunJob works on this thread, so the flag has to be up before the job starts, and it has to
  // come down afterwards because the whole process shares it.
  ThreadKiller::m_kill.store(true);
  RunJob(Job(""), list);
  ThreadKiller::m_kill.store(false);
  EXPECT_TRUE(Exists(Job("1_tmp")));
  EXPECT_TRUE(Exists(Job("1_hash")));
  for (const char* marker : {"0", "failed", "retry", "1"}) EXPECT_FALSE(Exists(Job(marker))) << marker;
}

// The port tunnel turns the source into an https URL, which the transfer
// refuses: no TLS is spoken, nothing is sent, and the job fails for good.
TEST_F(DownloadJob, ATunnelledHttpsSourceIsRefusedBeforeAnyRequest) {
  ASSERT_TRUE(m_server.Ok());
  DownloadConfiguration::SetPortRedirectionTunnel(m_server.Port(), 443);
  RunJob(Job(""), One("f.bin", "", m_sha1));
  // The tunnel is a static setting too, and the guard does not reset it, so the test has to.
  DownloadConfiguration::SetPortRedirectionTunnel(0, 0);
  EXPECT_EQ(ReadFile(Job("failed")), "Http_err_PROTOCOL");
  EXPECT_FALSE(Exists(Job("0")));
  EXPECT_TRUE(m_server.Requests().empty());
}

// File 1 is found under its plain number and file 2 under a "sha1_2_" name. The third entry passes
// false where Entry passes true and has no file in place, yet the job succeeds, so such an entry
// is not required.
TEST_F(DownloadJob, FilesAlreadyPresentNeedNoNetwork) {
  m_server.Stop();
  DownloadList list;
  list.Add(Entry("http://127.0.0.1:1/a", "", ""));
  list.Add(Entry("http://127.0.0.1:1/b", "", ""));
  list.Add(ConstData(""), ConstData("size:null"), ConstData("sha1:null"), ConstData(""), false);
  WriteFile(Job("1"), "one");
  WriteFile(Job("sha1_2_anything"), "two");
  RunJob(Job(""), list);
  EXPECT_EQ(ReadFile(Job("0")), "A");
}

// The wait is 1 minute doubled for each failure after the first, held at 10: the fifth would be 16
// and becomes 10.
TEST(DownloadRetry, BackOffDoublesToItsCeiling) {
  JobSettingsGuard settings;
  TempDir dir;
  // Static, so that the lambda can use it without a capture; a lambda that captures could not be
  // assigned to the clock's function pointer. The guard restores the real clock.
  static std::uint32_t now;
  JobRetryState::s_clockMinutes = [] { return now; };
  JobRetryState state(FileLocation(dir.Path().c_str()));
  const unsigned long expected[] = {1, 2, 4, 8, 10, 10};
  for (std::uint32_t count = 1; count <= 6; ++count) {
    SCOPED_TRACE(count);
    state.m_count = count;
    state.m_lastFailure = 1000;
    state.WriteRetryData();
    unsigned long current = 0;
    // One minute before the interval is up. For a count of 4 the interval is 8: at 1007 the retry
    // is not due, at 1008 it is.
    now = static_cast<std::uint32_t>(1000 + expected[count - 1] - 1);
    EXPECT_FALSE(state.TimeToRetry(1, 10, current));
    EXPECT_EQ(current, expected[count - 1]);
    now += 1;
    EXPECT_TRUE(state.TimeToRetry(1, 10, current));
  }
  // A failure dated the interval or more in the future: the clock went back.
  state.m_count = 3;
  // A count of 3 gives an interval of 4, and 104 is exactly 4 ahead of the clock at 100, the
  // smallest lead that counts as a clock set back. Without this rule the job would wait until the
  // clock caught up.
  state.m_lastFailure = 104;
  state.WriteRetryData();
  now = 100;
  unsigned long current = 0;
  EXPECT_TRUE(state.TimeToRetry(1, 10, current));
  // No record at all is due.
  state.DeleteRetryState();
  EXPECT_TRUE(state.TimeToRetry(1, 10, current));
}

TEST(DownloadRetry, SeventhCountedFailureFailsTheJob) {
  JobSettingsGuard settings;
  TempDir dir;
  DownloadList list;
  list.Add(Entry("http://127.0.0.1:1/gone", "", ""));
  // Each run builds a new JobThread, so the count carries over in the folder's "retry" file. The
  // runs follow at once, with no back-off between them, so the job itself does not wait for its
  // interval.
  for (int attempt = 1; attempt <= 7; ++attempt) RunJob(dir.Path(), list);
  EXPECT_EQ(ReadFile(dir.File("failed")), "Http_err_SOCKET_CONNECT");
  // The guard sets the limit to 6. The seventh failure writes "failed" and leaves the record at 6.
  EXPECT_EQ(ReadFile(dir.File("retry")).substr(4, 4), testsupport::BigEndianWord(6));
}

TEST(DownloadRetry, JobWithoutSourceFails) {
  JobSettingsGuard settings;
  TempDir dir;
  DownloadList list;
  list.Add(Entry("http://127.0.0.1:1/x", "", ""));
  // Built here and not through RunJob, which would set a mirror URL and so provide a source.
  DownloadConfiguration none;
  none.SetSingleSource(false);
  JobThread job(3, list, FileLocation(dir.Path().c_str()), none, true);
  job.Main();
  EXPECT_EQ(ReadFile(dir.File("failed")), "DownloadManager provided with no source configuration");
}

// 4294967300 is 2^32 + 4, so cut to 32 bits it becomes 4. The two refused cases pair these values
// both ways round, which a 32-bit comparison would accept.
TEST(DownloadTransfer, LengthsPastFourGibibytes) {
  struct Case {
    const char* size;
    std::uint64_t contentLength;
    bool accepted;
  } cases[] = {
      {"4294967300", 4294967300ULL, true},
      // The length modulo 2^32 must not pass for the size.
      {"4294967300", 4, false},
      {"4", 4294967300ULL, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    TempDir dir;
    const DownloadFileInfo info = Entry("", c.size, "");
    HttpRestartableHandler handler;
    handler.Set(info, Stringy("http://h/x"), FileLocation(dir.Path().c_str()), 2, 0, Stringy(""));
    handler.SetContentLengthLogLoc(FileLocation(dir.File("pending").c_str()));
    ASSERT_TRUE(handler.NeedToReceive());
    handler.SetHttpStatus(200);
    handler.SetContentLength(c.contentLength);
    bool accepted = true;
    try {
      handler.ProcessResponseHeader("http/1.0 200 ok\r\n");
    } catch (const HttpRestartableSizeMismatch&) {
      accepted = false;
    }
    EXPECT_EQ(accepted, c.accepted);
    // The log keeps 4-byte slots: a length past them reads as 0xFFFFFFFF.
    if (accepted) {
      EXPECT_EQ(ReadFile(dir.File("pending")), std::string(4, '\0') + std::string(4, '\xff'));
    }
  }
  // A range past 4 GiB is read in full, not wrapped.
  TempDir dir;
  const DownloadFileInfo info = Entry("", "4294967300", "");
  HttpRestartableHandler handler;
  handler.Set(info, Stringy("http://h/x"), FileLocation(dir.Path().c_str()), 1, 0, Stringy(""));
  ASSERT_TRUE(handler.NeedToReceive());
  handler.SetHttpStatus(206);
  EXPECT_NO_THROW(handler.ProcessResponseHeader("http/1.0 206 p\r\ncontent-range: bytes 0-4294967299/4294967300\r\n"));
  handler.SetHttpStatus(206);
  // These are the numbers of the header above taken modulo 2^32. The range is sound in itself, so
  // it must be refused for its size and not as a bad range.
  EXPECT_THROW(handler.ProcessResponseHeader("http/1.0 206 p\r\ncontent-range: bytes 0-3/4\r\n"),
               HttpRestartableSizeMismatch);
}

namespace {

// The debug file comes from the setting, read when the download port is
// configured; each line is stamped with the local time and zone and copied
// byte for byte.
TEST(DownloadDebugOut, TheSettingNamesTheFileAndEachLineIsStamped) {
  JobSettingsGuard settings;
  settingsfiles::SettingsFiles files("");
  TempDir dir;
  const std::string path = dir.File("job debug.txt");
  const char kName[] = "_KLDClient_JobThread_DebugOutPath";
  ASSERT_TRUE(SetSettingValueString(kName, path.c_str()));
  // A changed setting has no effect until Configure runs, so this call follows every change below.
  ClientDownloadPort::The().Configure();
  EXPECT_EQ(std::string(JobThread::GetDebugOutPath().Text()), path);
  // The message contains printf conversions, which must come out unchanged; used as a format, %s
  // and %n would read and write through arguments that do not exist.
  JobThread::DebugOut(Stringy("100% %s %n done"));
  JobThread::DebugOut(Stringy("second"));
  // python3 supplies the zone independently, and re.escape protects the plus sign of an offset
  // such as +0100, which the pattern would otherwise take as a repeat.
  const std::string zone = testsupport::RunPython("import re, time\nprint(re.escape(time.strftime('%z')), end='')\n");
  const std::string text = ReadFile(path);
  const std::regex line("At [0-2][0-9]:[0-5][0-9]:[0-6][0-9] " + zone + " - 100% %s %n done\nAt [0-2][0-9]:[0-5][0-9]:[0-6][0-9] " +
                        zone + " - second\n");
  // regex_match has to cover the whole text, so the file holds these two lines and nothing else,
  // and the second call added to the first.
  EXPECT_TRUE(std::regex_match(text, line)) << text;

  // A name of 1024 characters or more, or none: nothing is written.
  const std::string tooLong = dir.File(std::string(1024, 'x'));
  ASSERT_TRUE(SetSettingValueString(kName, tooLong.c_str()));
  ClientDownloadPort::The().Configure();
  // An overlong name is dropped as a whole, not cut to fit, which would have written to some other
  // file.
  EXPECT_EQ(JobThread::GetDebugOutPath().GetLength(), 0u);
  JobThread::DebugOut(Stringy("dropped"));
  // The first file is unchanged, so the message did not go to the path configured before.
  EXPECT_EQ(ReadFile(path), text);
  ASSERT_TRUE(DeleteRegString(0, ("Software\\Klonda\\CorvaneClient\\Settings\\Client\\" + std::string(kName)).c_str(),
                              "value"));
  ClientDownloadPort::The().Configure();
  EXPECT_EQ(JobThread::GetDebugOutPath().GetLength(), 0u);
}

}  // namespace
