/*
 * Runs ReportManager against local relays and checks what each attempt posts, what it leaves
 * stored and which flags stay set. A typical test writes the deleted-message store so there is
 * something to report, marks a report pending or forced, and sends; the outcome is read back from
 * the requests the relay recorded and from the debug and client logs. The manager is reached
 * through The(), so its flags, failure times and last attempt carry over between sends, and the
 * order of steps matters. Time comes from g_now, which tests move to cross the retry and minimum
 * intervals.
 */
#include "ReportManager.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "AdviceList.h"
#include "AdvicePool.h"
#include "AuthenticationHandler.h"
#include "ClientMeasureLogger.h"
#include "ContentFileFixture.h"
#include "KlondaContext.h"
#include "OptionsManager.h"
#include "ProcessTable.h"
#include "RawInspectorEvaluator.h"
#include "ReportingFixture.h"
#include "Site.h"
#include "StoragePath.h"
#include "TestRelay.h"
#include "TestSupport.h"
#include "URL.h"

namespace {

using testsupport::RelayRule;

const std::string kStatus = "x-klonda-tovicant-status: ";
// The manager's clock in microseconds. It is a global so that the captureless lambda in SetUp can
// read it.
std::int64_t g_now = 0;
constexpr std::int64_t kSecond = 1000000;

class ReportManagerTest : public reportingtest::ReportingFixture {
protected:
  void SetUp() override {
    ReportingFixture::SetUp();
    // The tests search the debug file for the reason a report was held back, so the detail must be
    // high enough for those lines to be written.
    SetDebugDetail("1000");
    g_now = 1767225600ll * kSecond;
    ReportManager::s_now = [] { return g_now; };
    OptionsManager::The().SetDivadeVovoInfo(URL(ConstData("http://relay.example:52311/cgi-bin/site")));
    m_site = std::make_unique<Site>(Stringy("content"), URL(ConstData("http://relay.example:52311/content")));
    m_store = StoragePath::GetSiteDeletedStoreLocation(Stringy("content")).FullPathName();
    // MessagesLeft writes straight to this path, so its folder has to exist first.
    testsupport::RunCommand("mkdir -p \"$(dirname '" + m_store + "')\"");
  }
  void TearDown() override {
    m_site.reset();
    ReportingFixture::TearDown();
  }
  // Calling this again in the middle of a test moves later posts to another relay while the
  // manager keeps its state.
  void UseRelay(const testsupport::TestRelay& relay) {
    OptionsManager::The().SetRelayControlServer(Stringy(relay.HostPort().c_str()));
  }
  // Something to report: final states of messages that left the site.
  void MessagesLeft() { testsupport::WriteFile(m_store, "-17\r\n!18\r\n"); }
  // False means either a refused post or no post at all, so callers also count the relay's
  // requests to tell the two apart.
  bool Send() { return ReportManager::The().SendChanges(m_logger, m_authentication); }
  std::string Debug() const { return testsupport::ReadFile(DebugPath()); }
  // Read from the options rather than the manager: the fork test needs the parent to see a value
  // set in its child process.
  static bool FullReportNeeded() { return OptionsManager::The().GetFullReportNeeded(); }

  std::unique_ptr<Site> m_site;
  std::string m_store;
  ClientMeasureLogger m_logger;
  AuthenticationHandler m_authentication;
};

std::string Body(const std::string& raw) { return reportingtest::RequestBody(raw); }

// MessagesLeft is not called here, so the attempt finds nothing to say: it clears the pending flag
// and contacts no relay.
TEST_F(ReportManagerTest, AnAttemptThatAddsNothingPostsNothing) {
  const std::unique_ptr<testsupport::TestRelay> accepting = AcceptingRelay();
  ASSERT_TRUE(accepting->Ok());
  const testsupport::TestRelay& relay = *accepting;
  ReportManager::The().SetReportPending();
  EXPECT_FALSE(Send());
  EXPECT_FALSE(ReportManager::The().GetReportPending());
  EXPECT_TRUE(relay.Requests().empty());
}

TEST_F(ReportManagerTest, ARefusingRelayIsRetriedOnTheTimerUntilRegistrationIsForced) {
  // The refusal lies in the status header alone; the HTTP code is 200 for both relays.
  testsupport::TestRelay refusing(m_work.Path(), "refusing", "127.0.0.1",
                                  testsupport::RelayRules({RelayRule("PostResults", 200, {kStatus + "0"})}));
  testsupport::TestRelay accepting(m_work.Path(), "accepting", "127.0.0.1",
                                   testsupport::RelayRules({RelayRule("PostResults", 200, {kStatus + "1"})}));
  ASSERT_TRUE(refusing.Ok() && accepting.Ok());
  Store("ReportSequenceNumber", "7");
  options::ResetState();
  // SetUp gave this address before ResetState, so it is given again after it.
  OptionsManager::The().SetDivadeVovoInfo(URL(ConstData("http://relay.example:52311/cgi-bin/site")));
  UseRelay(refusing);
  MessagesLeft();
  ReportManager& reports = ReportManager::The();

  EXPECT_FALSE(reports.SendAll(m_logger, m_authentication));
  ASSERT_EQ(refusing.Requests().size(), 1u) << Debug() << ClientLog();
  EXPECT_NE(Debug().find("ReportManager - Post Report First Failure."), std::string::npos);
  EXPECT_TRUE(reports.GetRefreshPending());
  EXPECT_TRUE(FullReportNeeded());

  // Before the retry timer's next try nothing is sent, forced or not.
  const std::int64_t nextTry = reports.GetReportRetryTimer()->m_nextTry.Microseconds();
  // The first failure sets the next try at least 15 s ahead. The test reads the exact time from
  // the timer and steps around it.
  EXPECT_GE(nextTry, g_now + 15 * kSecond);
  g_now = nextTry - kSecond;
  reports.ForceReport();
  EXPECT_FALSE(Send());
  // Waiting for the timer keeps the force flag, unlike the refusals for a pending reset or a
  // missing registration, which drop it.
  EXPECT_TRUE(reports.GetForceReport());
  EXPECT_NE(Debug().find("Not sending report; waiting for retry interval to timeout."), std::string::npos);
  EXPECT_EQ(refusing.Requests().size(), 1u);

  g_now = nextTry + kSecond;
  EXPECT_FALSE(Send());
  EXPECT_EQ(refusing.Requests().size(), 2u);
  EXPECT_NE(Debug().find("ReportManager - Post Report Failure.  Waiting for limit to be exceeded."), std::string::npos);
  // This second failure is still within the resist interval counted from the first one, so
  // registration is not forced yet.
  EXPECT_FALSE(ControlManagerTestAccess::ForceRegisterSet());

  // Past the resist interval (600 s) from the first failure.
  g_now += 700 * kSecond;
  reports.ForceReport();
  EXPECT_FALSE(Send());
  EXPECT_EQ(refusing.Requests().size(), 3u);
  EXPECT_NE(Debug().find("ReportManager - Post Report Failure limit exceeded. Triggering registration."),
            std::string::npos);
  EXPECT_TRUE(ControlManagerTestAccess::ForceRegisterSet());
  // Forcing registration also clears the first failure time, so a later failure starts a new
  // count.
  EXPECT_TRUE(reports.GetFirstFailureTime() == Instant::Smallest());
  // Every refused report was full, and stays so.
  for (std::size_t i = 1; i <= 3; ++i) {
    // A range from 0 marks a full report. The end stays at the stored 7 in all three because a
    // refused post does not advance the number.
    EXPECT_NE(Body(refusing.RawRequest(i)).find("ReportSequenceRangeStart: 0\r\nReportSequenceRangeEnd: 7\r\n"),
              std::string::npos);
  }

  UseRelay(accepting);
  // The clock has not moved since the third failure, yet this report goes: once the limit is
  // exceeded no retry wait holds it.
  reports.ForceReport();
  EXPECT_TRUE(Send());
  const std::string body = Body(accepting.RawRequest(1));
  EXPECT_NE(body.find("ReportSequenceRangeStart: 0\r\n"), std::string::npos) << body;
  EXPECT_NE(body.find("SiteName: content\r\n"), std::string::npos) << body;
  EXPECT_NE(body.find("\r\n-17\r\n!18\r\n===\r\n"), std::string::npos) << body;
  // Only acceptance moves the sequence number, here from 7 to 8, and clears the refresh and
  // full-report flags checked next.
  EXPECT_EQ(Stored("ReportSequenceNumber"), "8");
  EXPECT_FALSE(reports.GetRefreshPending());
  EXPECT_FALSE(FullReportNeeded());
  EXPECT_NE(::access(m_store.c_str(), F_OK), 0);  // the sent store is gone
  EXPECT_NE(ClientLog().find("Report posted successfully."), std::string::npos);
}

// The mark of an accepted report carries the process table's loop time, the
// clock its start and end records run on, not the moment of the post.
TEST_F(ReportManagerTest, AnAcceptedReportIsMarkedAtTheProcessTablesLoopTime) {
  const std::unique_ptr<testsupport::TestRelay> accepting = AcceptingRelay();
  ASSERT_TRUE(accepting->Ok());
  Store("ReportSequenceNumber", "7");
  options::ResetState();
  OptionsManager::The().SetDivadeVovoInfo(URL(ConstData("http://relay.example:52311/cgi-bin/site")));
  UseRelay(*accepting);
  // This logger writes to a file of its own, so the test can read the mark back; Send() would use
  // m_logger, hence the direct SendChanges call below.
  const std::string log = m_work.File("measure.log");
  ClientMeasureLogger logger(FileLocation(log.c_str()), FileLocation(m_work.File("measure.tmp").c_str()),
                             FileLocation(m_work.File("measure.tim").c_str()), 300);
  logger.Startup();
  ProcessTable& table = ProcessTable::TheProcessTable();
  const std::string procRoot = ProcessTable::s_procRoot;
  ProcessTable::s_procRoot = m_work.File("noproc");  // no processes: only the loop time moves
  table.BeginLoop(Instant(g_now - 40 * kSecond));
  logger.RecordEventApp(kApplicationStarted, Instant(g_now - 40 * kSecond), 0, ConstData(""), ConstData("tool"),
                        Instant());
  // The clock now runs 5 s past the value the loop time was taken from, so a mark made with the
  // time of the post would differ.
  g_now += 5 * kSecond;
  MessagesLeft();
  ReportManager::The().ForceReport();
  const bool sent = ReportManager::The().SendChanges(logger, m_authentication);
  // The table and its root are shared by the process, so both are put back before the ASSERT,
  // which may leave the test early.
  table.Reset();
  ProcessTable::s_procRoot = procRoot;
  ASSERT_TRUE(sent) << ClientLog();
  EXPECT_EQ(Stored("ReportSequenceNumber"), "8");
  const std::string text = testsupport::ReadFile(log);
  // The loop began at the start time less 40 s and the clock has since gained 5 s, so g_now less
  // 45 s is the loop time again. The 8 is the new sequence number.
  const std::string mark = "> " + std::to_string((g_now - 45 * kSecond) / kSecond) + ",8\r\n";
  EXPECT_GE(text.size(), mark.size());
  // EXPECT_GE does not stop the test, so min keeps the unsigned subtraction from wrapping when the
  // log is shorter than the mark.
  EXPECT_EQ(text.substr(text.size() - std::min(text.size(), mark.size())), mark) << text;
}

// The full-report marker must be stored before the post starts and removed only after acceptance;
// a process killed in between then leaves it behind.
TEST_F(ReportManagerTest, AKillDuringThePostMakesTheNextReportFull) {
  testsupport::TestRelay slow(m_work.Path(), "slow", "127.0.0.1",
                              testsupport::RelayRules({RelayRule("PostResults", 200, {kStatus + "1"}, "", "\"delay\": 60")}));
  testsupport::TestRelay accepting(m_work.Path(), "accepting", "127.0.0.1",
                                   testsupport::RelayRules({RelayRule("PostResults", 200, {kStatus + "1"})}));
  ASSERT_TRUE(slow.Ok() && accepting.Ok());
  MessagesLeft();
  ASSERT_FALSE(FullReportNeeded());
  UseRelay(slow);
  // The child has its own copy of memory, so whatever the parent sees of its work afterwards came
  // through storage or the relay.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ReportManager::The().SetReportPending();
    Send();
    ::_exit(0);
  }
  // Waits up to 2000 times 10 ms, about 20 s, for the request to arrive. The kill must come after
  // that and before the delayed reply.
  for (int i = 0; i < 2000 && slow.Requests().empty(); ++i) ::usleep(10000);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_EQ(slow.Requests().size(), 1u);
  // The interrupted report itself held changes only; it is the next one that must be full.
  EXPECT_EQ(Body(slow.RawRequest(1)).find("ReportSequenceRangeStart: 0\r\n"), std::string::npos);
  EXPECT_TRUE(FullReportNeeded());

  // As after a restart: the marker alone makes the report full.
  UseRelay(accepting);
  ReportManager::The().SetReportPending();
  EXPECT_TRUE(Send());
  EXPECT_NE(Body(accepting.RawRequest(1)).find("ReportSequenceRangeStart: 0\r\n"), std::string::npos);
  EXPECT_FALSE(FullReportNeeded());
}

// Takes the refusals in turn: reset pending, not registered, too soon. The first two also drop the
// force flag, so each case sets it anew.
TEST_F(ReportManagerTest, RefusalsComeBeforeAnyWork) {
  ReportManager& reports = ReportManager::The();
  const std::unique_ptr<testsupport::TestRelay> accepting = AcceptingRelay();
  ASSERT_TRUE(accepting->Ok());
  const testsupport::TestRelay& relay = *accepting;
  MessagesLeft();
  // A client reset is pending: the report would speak for a computer id
  // about to go.
  ControlManager::The().SetSoftClientResetPending();
  reports.ForceReport();
  EXPECT_FALSE(Send());
  ControlManager::The().ClearClientResetPending();
  EXPECT_FALSE(reports.GetForceReport());
  EXPECT_NE(Debug().find("Not sending report because client reset is pending."), std::string::npos);
  EXPECT_TRUE(relay.Requests().empty());

  RegistrationState::runUnregistered(false);
  reports.ForceReport();
  EXPECT_FALSE(Send());
  EXPECT_FALSE(reports.GetForceReport());
  EXPECT_NE(Debug().find("Not sending report because client is not registered."), std::string::npos);
  RegistrationState::registered();
  EXPECT_TRUE(relay.Requests().empty());
  // Within the minimum interval (15 s) of the last attempt, unforced.
  reports.SetReportPending();
  EXPECT_TRUE(Send());
  // The accepted report removed the store, so it is written again to give the next attempt
  // something to send.
  MessagesLeft();
  reports.SetReportPending();
  g_now += 10 * kSecond;
  EXPECT_FALSE(Send());
  EXPECT_NE(Debug().find("minimum report interval has not yet been reached."), std::string::npos);
  g_now += 10 * kSecond;
  // Now 20 s after the last attempt. The pending flag outlived the refusal at 10 s, so DoWork
  // sends without a new request.
  reports.DoWork(m_logger, m_authentication);
  EXPECT_EQ(relay.Requests().size(), 2u);
}

// While the background walk merges a content file no report goes, forced or
// not; a forced report stays forced, and goes once the merge is over, inside
// the minimum interval.
TEST_F(ReportManagerTest, ADigestMergeHoldsAForcedReportBack) {
  // A static local, so the engine is loaded once even if the test is repeated in the same process.
  static const bool loaded =
      RawInspectorEvaluator::LoadEngine(FileLocation(KLD_ENGINE_FILE), Stringy("libEngine.so"));
  ASSERT_TRUE(loaded);
  const std::unique_ptr<testsupport::TestRelay> accepting = AcceptingRelay();
  ASSERT_TRUE(accepting->Ok());
  const testsupport::TestRelay& relay = *accepting;
  ReportManager& reports = ReportManager::The();
  MessagesLeft();
  reports.SetReportPending();
  // This accepted post starts the minimum interval that the forced report later has to override.
  ASSERT_TRUE(Send());

  KlondaContext context;
  sitestest::TestSite walked("walked", "http://relay.example:52311/walked");
  // Three chunks of the walk's reading: a zero budget reads one a slice.
  sitestest::TestContentFile fresh(walked.Get(), std::vector<std::string>(3, std::string(900, 's')), {7, 8, 9});
  AdvicePool& pool = AdvicePool::TheAdvicePool();
  // Runs slices only until a merge is under way; going on could finish it before the send is
  // tried.
  for (int i = 0; i < 10 && !pool.MergeInProgress(); ++i) {
    TimeInterval budget, slept;
    pool.DoBackgroundAdviceEvaluation(budget, slept);
  }
  ASSERT_TRUE(pool.MergeInProgress());
  MessagesLeft();
  g_now += kSecond;
  reports.ForceReport();
  EXPECT_FALSE(Send());
  EXPECT_TRUE(reports.GetForceReport());
  EXPECT_NE(Debug().find("Not sending report because digest merge in progress."), std::string::npos);
  EXPECT_EQ(relay.Requests().size(), 1u);

  AdvicePool::DeletePool();
  // ForceReport is not called again: the flag kept from the held attempt carries this one, just 1
  // s after the first post.
  EXPECT_TRUE(Send());
  ASSERT_EQ(relay.Requests().size(), 2u);
  EXPECT_NE(Body(relay.RawRequest(2)).find("\r\n-17\r\n!18\r\n"), std::string::npos);
  // Releases the list's entries while the walked site and its content file are still in scope.
  AdviceList::ReleaseAll();
}

}  // namespace
