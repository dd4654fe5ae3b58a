// The process table feeding the agent's measure log: a python-made process
// tree in, records out, read back by the log's grammar in python.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ClientMeasureLogger.h"
#include "ProcessTable.h"
#include "TestSupport.h"

namespace {

class UsageLogTest : public ::testing::Test {
protected:
  void SetUp() override {
    ProcessTable::TheProcessTable().Reset();
    ProcessTable::s_procRoot = dir.File("proc");
    ProcessTable::s_readSetting = [](const char*, const char*) { return "1"; };
  }
  void TearDown() override {
    ProcessTable::TheProcessTable().Reset();
    ProcessTable::s_procRoot = "/proc";
    ProcessTable::s_readSetting = nullptr;
  }
  void Tree(const std::string& processes) {
    testsupport::RunPython(
        "import os, shutil\n"
        "root = '" + dir.File("proc") + "'\n"
        "shutil.rmtree(root, ignore_errors=True)\n"
        "os.makedirs(root)\n"
        "open(os.path.join(root, 'stat'), 'w').write('btime 1700000000\\n')\n"
        "for pid, name in " + processes + ":\n"
        "    os.makedirs(os.path.join(root, str(pid)))\n"
        "    open(os.path.join(root, str(pid), 'stat'), 'wb').write(('%d (%s) S' % (pid, name)).encode() + b' 0' * 30)\n");
  }
  // The agent's log over dir's files, started and given to the table.
  std::unique_ptr<ClientMeasureLogger> StartLogging() {
    auto logger = std::make_unique<ClientMeasureLogger>(FileLocation(dir.File("measure.log").c_str()),
                                                        FileLocation(dir.File("measure.tmp").c_str()),
                                                        FileLocation(dir.File("measure.tim").c_str()), 300);
    logger->Startup();
    ProcessTable::TheProcessTable().RefreshConfigurationStatistics(FileLocation());
    ProcessTable::TheProcessTable().SetMeasureLogger(logger.get());
    return logger;
  }
  std::string Parsed() {
    const testsupport::CommandResult result = testsupport::RunCommand(
        std::string(testsupport::kPython) + " " KLD_REPORTING_PYTHON_DIR "/measure_log.py '" + dir.File("measure.log") +
        "' 2>&1");
    EXPECT_EQ(result.status, 0) << result.out;
    return result.out;
  }
  testsupport::TempDir dir;
};

TEST_F(UsageLogTest, StartsAndStopsReachTheLogOneRecordPerInstance) {
  const auto logger = StartLogging();
  ProcessTable& table = ProcessTable::TheProcessTable();
  Tree("[(10, 'worker'), (11, 'worker'), (12, 'two\\nlines')]");
  table.BeginLoop(Instant(100ll * 1000000));
  Tree("[(10, 'worker')]");
  table.BeginLoop(Instant(160ll * 1000000));
  // A tree that cannot be read changes nothing: no stop of every program.
  testsupport::RunCommand("rm -rf '" + dir.File("proc") + "'");
  table.BeginLoop(Instant(220ll * 1000000));
  table.SetMeasureLogger(nullptr);
  EXPECT_EQ(Parsed(), "S 100|0|0||worker\n"
                      "S 100|1|0||worker\n"
                      "S 100|0|0||two?lines\n"
                      "E 160|2|0||worker\n"
                      "E 160|1|0||two?lines\n");
}

// An application question walks the table's stream: the range from the
// first loop, the log's events, then the instances still running as final
// counts at the loop time and the range's end; an agent stop before the
// application showed gives an empty range first.
TEST_F(UsageLogTest, QuestionsWalkTheRangeWithInitialAndFinalCounts) {
  struct Case {
    const char* what;
    const char* log;  // written before the table runs
    bool rewind;      // reading starts at the log's first record, else at the first loop
    std::vector<std::string> events;
  } cases[] = {
      {"no stop", "", false, {"0@100", "1@100", "1@160", "2@160", "2@160", "3@160"}},
      {"a stop before", "S 50,0,0,1,1,5,other\r\nE 55,1,0,1,1,5,other\r\nF 60,0\r\n", true,
       {"0@50", "3@55", "0@55", "1@100", "1@160", "2@160", "2@160", "3@160"}},
  };
  for (const Case& c : cases) {
    ProcessTable& table = ProcessTable::TheProcessTable();
    table.Reset();
    testsupport::WriteFile(dir.File("measure.log"), c.log);
    const auto logger = StartLogging();
    Tree("[(10, 'worker'), (20, 'other')]");
    table.BeginLoop(Instant(100ll * 1000000));
    Tree("[(10, 'worker'), (11, 'worker')]");
    table.BeginLoop(Instant(160ll * 1000000));
    if (c.rewind) logger->RewindToMark(0);

    MeasureLoggerStream stream;
    std::vector<std::string> events;
    for (int i = 0; i < 50 && table.FindAppEvent("worker", 6, &stream); ++i) {
      events.push_back(std::to_string(stream.m_event.type) + "@" +
                       std::to_string(stream.m_event.time.Microseconds() / 1000000));
      if (stream.m_event.type == 1 || stream.m_event.type == 2) {
        EXPECT_EQ(std::string(stream.m_event.name.Chars(), stream.m_event.name.Length()), "worker") << c.what;
      }
    }
    EXPECT_EQ(events, c.events) << c.what;
    EXPECT_FALSE(table.FindAppEvent("worker", 6, &stream)) << c.what;
    table.SetMeasureLogger(nullptr);
  }
}

}  // namespace
