/*
 * Checks a log of application starts and ends, report marks and stops, from writing its lines to
 * counting processes from them. Records go through one logger into a temporary file, and what
 * lands there is compared with exact text or with what python reads from it. Application events
 * are recorded after Startup, and queries first rewind to a mark and then walk forward from it.
 * Record parsing and process counting are also tested alone, without a file. The last test kills a
 * writing child process again and again to see that its time stamp survives.
 */
#include "ClientMeasureLogger.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

// Instants count microseconds while the log holds whole seconds, so times built here survive the
// round trip exactly.
Instant At(std::int64_t seconds) { return Instant(seconds * 1000000); }

// One of the python tools of the tests, or "-c" and a quoted program.
std::string Python(const std::string& script, const std::string& arguments) {
  // A tool name is looked up in the tools folder. With "-c" the program itself is the first part
  // of the arguments and must already be quoted for the shell.
  const std::string program = script == "-c" ? script : std::string(KLD_REPORTING_PYTHON_DIR "/") + script;
  const testsupport::CommandResult result =
      testsupport::RunCommand(std::string(testsupport::kPython) + " " + program + " " + arguments + " 2>&1");
  // Standard error is merged into the output, so a python traceback appears in the failure
  // message. An ASSERT cannot be used here because the function returns a value.
  EXPECT_EQ(result.status, 0) << result.out;
  return result.out;
}

class MeasureLogTest : public ::testing::Test {
protected:
  MeasureLogTest()
      : m_log(m_dir.File("measure.log")),
        m_logger(FileLocation(m_log.c_str()), FileLocation(m_dir.File("measure.tmp").c_str()),
                 FileLocation(m_dir.File("measure.tim").c_str()), 300) {}

  // The arguments follow the order of the fields in the log line. The executable time has a
  // default, so events that differ in nothing else belong to the same program.
  void App(LogMeasureEventType type, std::int64_t t, unsigned long n, const std::string& version,
           const std::string& name, std::int64_t executable = 77) {
    m_logger.RecordEventApp(type, At(t), n, ConstData(version), ConstData(name), At(executable));
  }

  // The events of "foo" from the mark, each as "type@seconds".
  std::vector<std::string> FooEvents() {
    // One stream object serves all calls, and each call goes on to the next matching event. The
    // walk begins where the last RewindToMark put it, so that call has to come first. A start at
    // 120 seconds reads "1@120" and an end at 130 "2@130".
    MeasureLoggerStream stream;
    std::vector<std::string> events;
    while (m_logger.FindAppEvent("foo", 3, stream)) {
      events.push_back(std::to_string(stream.m_event.type) + "@" +
                       std::to_string(stream.m_event.time.Microseconds() / 1000000));
    }
    return events;
  }

  // The order matters: the log path is built from the folder and the logger from the log path, and
  // members are initialized in the order of their declaration.
  testsupport::TempDir m_dir;
  std::string m_log;
  ClientMeasureLogger m_logger;
};

TEST_F(MeasureLogTest, EveryRecordWrittenReadsBackByTheGrammar) {
  m_logger.RecordEventFinish(At(90));  // written also before Startup
  App(kApplicationStarted, 95, 0, "1.0", "ignored while not started");
  m_logger.Startup();
  App(kApplicationStarted, 100, 0, "1,2", "/usr/bin/a,b");
  // The line breaks would let a name forge a record of its own. Each CR and LF is written as "?",
  // so the text stays inside one line.
  App(kApplicationStarted, 101, 1, "v\r\n2", "evil\r\nS 1,0,0,0,,3,foo");
  // Longer than a record may be, so the name is cut to fit and its length field gives the cut
  // length.
  App(kApplicationEnded, 102, 2, "", std::string(5000, 'n'));
  m_logger.RecordEventReport(At(103), 7);
  m_logger.RecordEventReport(At(104), 8);  // nothing changed since the mark: no line
  App(kApplicationEnded, 105, 1, "3", "/bin/x");
  m_logger.RecordEventReport(At(106), 9);

  const std::string parsed = Python("measure_log.py", m_log);
  // Cut so that the record fills its 4096 bytes exactly.
  const std::string cut(4096 - std::string("E 102,2,77,0,,4075,").size() - 2, 'n');
  // The prefix is 19 bytes and the line end 2, so 4096 - 19 - 2 leaves 4075. The prefix already
  // contains the digits 4075, and this check proves that they agree with the result.
  ASSERT_EQ(cut.size(), 4075u);
  // The start at 95 and the report with number 8 are both absent. The report at 106 is there
  // because an end was recorded after the previous mark.
  EXPECT_EQ(parsed, "F 90|0\n"
                    "S 100|0|77|1,2|/usr/bin/a,b\n"
                    "S 101|1|77|v??2|evil??S 1,0,0,0,,3,foo\n"
                    "E 102|2|77||" + cut + "\n"
                    "> 103|7\n"
                    "E 105|1|77|3|/bin/x\n"
                    "> 106|9\n");
}

TEST_F(MeasureLogTest, MarkersAreFoundWherePythonFindsThem) {
  const std::string log = "S 50,0,1,0,,3,foo\r\n> 60,3\r\nS 61,0,1,0,,3,foo\r\n> 70,5\r\nE 71,1,1,0,,3,foo\r\n"
                          "> 80,9\r\nS 81,0,1,0,,3,bar\r\n";
  testsupport::WriteFile(m_log, log);
  struct Row {
    unsigned long sequence;
    const char* mark;  // the mark line expected, "" for offset 0
    std::int64_t time;
  };
  // A number without its own mark uses the nearest lower one: 6 finds 5 and 12 finds 9. For 2
  // there is none, so the offset is 0 and the time is that of the first record, 50.
  for (const Row& row : {Row{3, "> 60,3", 60}, Row{5, "> 70,5", 70}, Row{6, "> 70,5", 70}, Row{9, "> 80,9", 80},
                         Row{12, "> 80,9", 80}, Row{2, "", 50}}) {
    SCOPED_TRACE(row.sequence);
    Instant time;
    const unsigned long offset = LocateMarker(FileLocation(m_log.c_str()), row.sequence, time);
    // Searching with the line ends on both sides matches whole lines, and adding 2 steps over the
    // leading CR LF to the ">". Python prints a line break, which the comparison below adds to our
    // offset.
    const std::string expected =
        *row.mark ? Python("-c", "'import sys; print(open(sys.argv[1], \"rb\").read().find(b\"\\r\\n" +
                                     std::string(row.mark) + "\\r\\n\") + 2)' " + m_log)
                  : "0\n";
    EXPECT_EQ(std::to_string(offset) + "\n", expected);
    EXPECT_EQ(time.Microseconds(), row.time * 1000000);
  }

  // The purge keeps exactly the tail from the mark.
  m_logger.PurgeToMark(5);
  const std::string tail = m_dir.File("tail");
  // The log has already been purged, so the expected tail is cut from a fresh copy of the original
  // text.
  testsupport::WriteFile(m_dir.File("before"), log);
  Python("-c", "'import sys; d = open(sys.argv[1], \"rb\").read(); open(sys.argv[2], \"wb\").write(d[d.find(b\"> 70,5\"):])' " +
                   m_dir.File("before") + " " + tail);
  EXPECT_EQ(testsupport::RunCommand("cmp " + m_log + " " + tail).status, 0);
  // A mark before every other leaves the log alone; so does a log without marks.
  m_logger.PurgeToMark(2);
  EXPECT_EQ(testsupport::RunCommand("cmp " + m_log + " " + tail).status, 0);
  testsupport::WriteFile(m_log, "S 50,0,1,0,,3,foo\r\n");
  m_logger.PurgeToMark(4);
  EXPECT_EQ(testsupport::ReadFile(m_log), "S 50,0,1,0,,3,foo\r\n");
}

TEST(ParseRecordTest, TheNameMustEndTheRecordAfterASeparator) {
  struct Row {
    const char* record;  // after the first ","
    bool match;
  };
  // The name is compared without case and must follow a slash or backslash or fill the whole
  // field, so D:\x\FOO matches and /usr/bin/xfoo does not. The stated length must fit what is
  // left: /usr/bin/foo has 12 characters, and the extra comma makes 13. A line end after the name
  // is not counted.
  const Row rows[] = {
      {"0,77,3,1.0,12,/usr/bin/foo\r\n", true},
      {"0,77,3,1.0,3,foo", true},
      {"2,77,0,,8,D:\\x\\FOO", true},
      {"0,77,3,1.0,13,/usr/bin/xfoo", false},
      {"0,77,3,1.0,12,/usr/bin/foo,", false},
      {"0,77,9,1.0,12,/usr/bin/foo", false},   // the version length runs past the name
      {"0,77,3,1.0,99,/usr/bin/foo", false},   // the name length does not match
      {"x,77,3,1.0,12,/usr/bin/foo", false},
      {"0,77,3,1.0,/usr/bin/foo", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.record);
    unsigned long n = 9, executable = 9;
    ConstData version, name;
    EXPECT_EQ(ParseRecord(ConstData(row.record), ConstData("foo"), n, executable, version, name), row.match);
  }
  unsigned long n = 0, executable = 0;
  ConstData version, name;
  // The version "1,0" contains a comma. Its length of 3 tells where it ends; splitting at commas
  // would take 0 for the name length.
  ASSERT_TRUE(ParseRecord(ConstData("4,77,3,1,0,12,/usr/bin/foo"), ConstData("FOO"), n, executable, version, name));
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(executable, 77u);
  EXPECT_EQ(std::string(version.Chars(), version.Length()), "1,0");
  EXPECT_EQ(std::string(name.Chars(), name.Length()), "/usr/bin/foo");
}

TEST(ProcessCountsTest, StartsAndEndsCountOneIdentity) {
  ProcessCounts counts;
  const ConstData name("Foo"), version("1");
  std::vector<long> seen;
  for (LogMeasureEventType type : {kApplicationStarted, kApplicationStarted, kApplicationEnded, kApplicationEnded,
                                   kApplicationEnded}) {
    // The ends use another spelling of the name and must reach the same node as the starts.
    ProcessCounts::Node* node = counts.UpdateCounts(type, type == kApplicationEnded ? ConstData("FOO") : name, version,
                                                    At(5));
    // Two starts and two ends give 1, 2, 1, 0. The third end has nothing left to count down and
    // returns null, shown as -1.
    seen.push_back(node ? static_cast<long>(node->count) : -1);
  }
  EXPECT_EQ(seen, (std::vector<long>{1, 2, 1, 0, -1}));
  // The count 9 is ignored here because the identity already exists, even though its count is down
  // to 0.
  counts.AddIdentify(ConstData("foo"), ConstData("1"), At(5), 9);  // known: nothing
  counts.AddIdentify(ConstData("foo"), ConstData("1"), At(6), 9);  // another executable time
  // The new identity stands at the head of the list, and the older one follows with its count
  // unchanged.
  EXPECT_EQ(counts.First()->count, 9u);
  EXPECT_EQ(counts.First()->next->count, 0u);
}

TEST_F(MeasureLogTest, QueriesWalkTheRangeFromTheMark) {
  m_logger.Startup();
  // Recorded before the mark, so the walk below must not return it.
  App(kApplicationStarted, 100, 0, "1", "/usr/bin/foo");
  m_logger.RecordEventReport(At(110), 4);
  App(kApplicationStarted, 120, 1, "1", "/usr/bin/foo");
  App(kApplicationStarted, 121, 0, "1", "/usr/bin/bar");
  App(kApplicationEnded, 130, 2, "1", "/usr/bin/foo");
  m_logger.RewindToMark(4);
  // Reading starts at the time of the mark, 110, and not at the first event after it.
  EXPECT_EQ(m_logger.ReadingStartTime().Microseconds(), 110 * 1000000ll);

  EXPECT_EQ(FooEvents(), (std::vector<std::string>{"1@120", "2@130"}));
}

// A hand-edited or damaged log may hold any number as a time: one past what
// the clock holds makes its record unreadable, and the records around it count.
TEST_F(MeasureLogTest, RecordsWithATimePastTheClockAreSkipped) {
  // 9223372036855 seconds are 9223372036855000000 microseconds, just above the largest signed
  // 64-bit value, 9223372036854775807.
  testsupport::WriteFile(m_log,
                         "S 100,0,77,1,1,12,/usr/bin/foo\r\n"
                         "S 9223372036855,0,77,1,1,12,/usr/bin/foo\r\n"
                         "> 99999999999999999,5\r\n"
                         "E 130,2,77,1,1,12,/usr/bin/foo\r\n");
  m_logger.RewindToMark(0);
  ProcessCounts counts;
  unsigned long resume = 0;
  Instant first, last;
  m_logger.EstablishInitialCounts(resume, 0, counts, "foo", 3, first, last);
  // The first and last times come from the readable records on either side of the damaged ones.
  EXPECT_EQ(first.Microseconds(), 100 * 1000000ll);
  EXPECT_EQ(last.Microseconds(), 130 * 1000000ll);

  EXPECT_EQ(FooEvents(), (std::vector<std::string>{"1@100", "2@130"}));
  Instant marked;
  // The mark's own time cannot be read, so the mark does not count and the search ends at offset
  // 0, as if there were none.
  EXPECT_EQ(LocateMarker(FileLocation(m_log.c_str()), 5, marked), 0u);
}

TEST_F(MeasureLogTest, KillsDuringTheTimeStampNeverLeaveItEmpty) {
  const std::string stamp = m_dir.File("measure.tim");
  // The delay before the kill changes with the round, from 200 to under 1700 microseconds: round
  // 10 waits 570. The kills so fall at many different points of a write.
  for (int round = 0; round < 200; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ClientMeasureLogger logger(FileLocation(m_log.c_str()), FileLocation(m_dir.File("measure.tmp").c_str()),
                                 FileLocation(stamp.c_str()), 300);
      // The child loops until it is killed and so never returns into the test framework.
      for (std::int64_t t = 1000;; t += 1000) logger.SampleTimeStamp(At(t));
    }
    ::usleep(static_cast<useconds_t>(200 + (round * 37) % 1500));
    ::kill(child, SIGKILL);
    // The child is reaped before the file is read, so no write can still be under way.
    int status = 0;
    ::waitpid(child, &status, 0);
    const std::string text = testsupport::ReadFile(stamp);
    if (text.empty() && ::access(stamp.c_str(), F_OK) != 0) continue;  // killed before the first stamp
    // The stamp file is kept between rounds, so once it exists each later kill has to leave a
    // complete earlier or newer time in it.
    ASSERT_FALSE(text.empty()) << "round " << round;
    EXPECT_GT(std::atoll(text.c_str()), 0) << text;
  }
  // The restart reads the stamp back as the time the agent stopped.
  testsupport::WriteFile(stamp, "4242");
  // Emptied so that the comparison below sees nothing but the record written for the restart.
  testsupport::WriteFile(m_log, "");
  m_logger.Startup();
  // The stop is recorded late, with the stamped time 4242 and not the time of the restart.
  m_logger.ProcessClientRestart();
  EXPECT_EQ(testsupport::ReadFile(m_log), "F 4242,0\r\n");
}

}  // namespace
