// The measure log's walk over the programs still running, which the frame
// installs with the report hooks: the process table lies below reporting.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "AgentPlatform.h"
#include "ClientLogFixture.h"
#include "ClientMeasureLogger.h"
#include "ProcessTable.h"
#include "ReportManager.h"
#include "TestSupport.h"

namespace {

// The hooks, the process table and its proc root are process-wide statics, so whatever a test sets
// here would stay in force for the later tests of the same binary unless TearDown undoes it.
class MeasureLogHookTest : public clientlog::ClientLogFixture {
protected:
  void SetUp() override {
    // The base fixture is set up first and torn down last; the two folders go parent first,
    // because mkdir makes only one level.
    ClientLogFixture::SetUp();
    ::mkdir((m_root.Path() + "/__KLDData").c_str(), 0777);
    ::mkdir((m_root.Path() + "/__KLDData/__Global").c_str(), 0777);
    InstallReportHooks();
  }
  void TearDown() override {
    ClientMeasureLogger::runningProcesses = nullptr;
    ReportManager::s_prepareForReport = nullptr;
    ProcessTable::TheProcessTable().Reset();
    ProcessTable::s_procRoot = "/proc";
    ProcessTable::s_readSetting = nullptr;
    ClientLogFixture::TearDown();
  }
};

// At shutdown the measure log ends, at the last sample, every instance the
// process table last saw running; the table reaches it through the hook.
TEST_F(MeasureLogHookTest, AtShutdownTheMeasureLogEndsWhatTheTableSawRunning) {
  ProcessTable& table = ProcessTable::TheProcessTable();
  table.Reset();
  const std::string proc = m_root.Path() + "/proc";
  ProcessTable::s_procRoot = proc;
  // Every setting reads as "1", whatever section and name are asked for.
  ProcessTable::s_readSetting = [](const char*, const char*) { return "1"; };
  // Builds a small proc tree: a boot time, and for each pid a stat line such as "10 (worker) S"
  // followed by 30 zero fields.
  testsupport::RunPython("import os\nroot = '" + proc +
                         "'\nos.makedirs(root)\n"
                         "open(os.path.join(root, 'stat'), 'w').write('btime 1700000000\\n')\n"
                         "for pid, name in [(10, 'worker'), (11, 'worker'), (12, 'solo')]:\n"
                         "    os.makedirs(os.path.join(root, str(pid)))\n"
                         "    open(os.path.join(root, str(pid), 'stat'), 'w').write('%d (%s) S' % (pid, name) + ' 0' * 30)\n");
  const std::string log = m_root.Path() + "/measure.log";
  ClientMeasureLogger logger(FileLocation(log.c_str()), FileLocation((m_root.Path() + "/measure.tmp").c_str()),
                             FileLocation((m_root.Path() + "/measure.tim").c_str()), 300);
  logger.Startup();
  table.RefreshConfigurationStatistics(FileLocation());
  table.SetMeasureLogger(&logger);
  // Instants count microseconds, so the samples are at 100 s and 160 s; the second is the 160 in
  // the expected lines.
  table.BeginLoop(Instant(100ll * 1000000));
  table.BeginLoop(Instant(160ll * 1000000));
  // Kept so that the lines Shutdown appends can be told from those already there.
  const std::string started = testsupport::ReadFile(log);
  logger.Shutdown();
  // The table outlives this test's local logger, so it must let go of it, but only after Shutdown
  // has walked the table.
  table.SetMeasureLogger(nullptr);
  table.Reset();
  ProcessTable::s_procRoot = "/proc";
  const std::string all = testsupport::ReadFile(log);
  ASSERT_EQ(all.rfind(started, 0), 0u);
  std::vector<std::string> ended;
  // Splits the appended part at CRLF; a last piece without one is kept too, so a cut-off line
  // would fail the comparison.
  for (std::size_t at = started.size(); at < all.size();) {
    const std::size_t end = all.find("\r\n", at);
    ended.push_back(all.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 2;
  }
  std::sort(ended.begin(), ended.end());
  EXPECT_EQ(ended, (std::vector<std::string>{"E 160,1,0,0,,4,solo", "E 160,1,0,0,,6,worker", "E 160,2,0,0,,6,worker"}))
      << all;
}

}  // namespace
