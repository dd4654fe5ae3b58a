// The client API end to end through its files: python3 requesters, our
// thread and manager driven pass by pass, xml.etree and xmllint judging the
// responses, and hostile entries in the request and response folders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>

#include "ClientAPIManager.h"
#include "ContentEvaluationTimer.h"
#include "ControlManager.h"
#include "InspectorErrors.h"
#include "MessageFile.h"
#include "Site.h"
#include "SiteDataFixture.h"
#include "TestSupport.h"

namespace {

// What each expression evaluates to. A missing entry is an evaluation error, while an entry with
// an empty list is a success without values. SetUp fills it anew for each test.
std::map<std::string, std::vector<std::string>> g_values;
// The evaluation timer's clock; an expression "slow" takes five seconds of it.
std::int64_t g_clock = 0;
// Microseconds, in the form of a plain function so that it can stand in for the timer's clock.
std::int64_t Clock() { return g_clock; }

// Stands in for the real evaluator. "later" throws before the clock moves; other expressions move
// it before the lookup, so an unknown one costs its 1000 microseconds too.
bool FakeEvaluate(const void*, const std::string& expression, std::vector<std::string>& values, std::string& error) {
  if (expression == "later") throw CannotEvaluateNow();
  g_clock += expression == "slow" ? 5000000 : 1000;
  auto found = g_values.find(expression);
  if (found == g_values.end()) {
    error = "unknown " + expression;
    return false;
  }
  values = found->second;
  return true;
}

constexpr const char* kUrl = "http://r/compliance";

// The tests play the main loop themselves: Ask leaves a request file, thread->Poll turns it into a
// response file, and manager->DoWork moves the work on. Nothing advances between these calls, so
// the state after each pass can be checked exactly.
class ClientAPITest : public ::testing::Test {
protected:
  // The umask can cut the mode given to mkdir, so chmod sets it again. Requesters of other users
  // must be able to create files in the request folder.
  void SetUp() override {
    ::mkdir(Request().c_str(), 01777);
    ::mkdir(Response().c_str(), 01777);
    ::chmod(Request().c_str(), 01777);
    ::chmod(Response().c_str(), 01777);
    // The folders are redirected before the thread and the manager are created, so neither starts
    // out on the system paths.
    clientcompliance::s_requestFolder = Request();
    clientcompliance::s_responseFolder = Response();
    // Waits of any length become two milliseconds, so an exchange that nobody answers gives up
    // quickly.
    clientcompliance::s_sleepMs = [](unsigned long) { ::usleep(2000); };
    ClientAPIManager::s_evaluate = FakeEvaluate;
    // "two" yields an item per value, "one" holds characters XML must escape, "none" succeeds
    // without a value and "slow" moves the fake clock by five seconds.
    g_values = {{"two", {"a", "b"}}, {"one", {"<&>"}}, {"none", {}}, {"slow", {"s"}}};
    site = Site::CreateSite(SiteType(">Custom Site:c"), URL(ConstData(kUrl)), "compliance", "from");
    ASSERT_NE(site, nullptr);
    testsupport::RunCommand("mkdir -p '" + storage.SiteFolder("compliance") + "/__Compliance'");
    // Kept as a bare pointer beside the manager; the tests use it while the manager is alive.
    thread = new ClientAPIThread;
    manager = std::make_unique<ClientAPIManager>(thread);
  }
  // The manager goes before the site, in the reverse order of SetUp. The storage is a member and
  // so outlives both.
  void TearDown() override {
    manager.reset();
    delete site;
    // These settings are static and outlast the fixture, so the temporary paths must not stay in
    // them.
    clientcompliance::s_requestFolder = "/var/opt/KLDClient/RequestDir";
    clientcompliance::s_responseFolder = "/var/opt/KLDClient/ResponseDir";
  }
  std::string Request() const { return storage.Root().Path() + "/RequestDir"; }
  std::string Response() const { return storage.Root().Path() + "/ResponseDir"; }
  void WriteDoc(const std::string& name, const std::string& text) {
    testsupport::WriteFile(storage.SiteFolder("compliance") + "/__Compliance/" + name, text);
  }
  // A requester's write-then-move, by python3 (as another user when asked).
  void Ask(const std::string& type, const std::string& doc = "", unsigned flags = 0, const std::string& url = kUrl,
           const std::string& python = "python3") {
    // Just an Open request carries a URL, a document and flags. The texts go in unescaped, so
    // callers must pass values that are valid inside XML.
    std::string body = "<RequestType>" + type + "</RequestType>";
    if (type == "Open")
      body += "<RequestURL>" + url + "</RequestURL><RequestDOC>" + doc + "</RequestDOC><RequestFlags>" +
              std::to_string(flags) + "</RequestFlags>";
    // The request reaches the script on its standard input. The rename puts the finished file in
    // place in one step, so a poll cannot meet half a request. The script is made readable to
    // everyone because another user may have to run it.
    const std::string script = storage.Root().Path() + "/ask.py";
    testsupport::WriteFile(script,
                           "import os, sys\n"
                           "d = sys.argv[1]\n"
                           "open(os.path.join(d, 'requestTemp.xml'), 'w').write(sys.stdin.read())\n"
                           "os.rename(os.path.join(d, 'requestTemp.xml'), os.path.join(d, 'request.xml'))\n");
    ::chmod(script.c_str(), 0644);
    const testsupport::CommandResult result = testsupport::RunCommand(
        python + " '" + script + "' '" + Request() + "'",
        "<?xml version=\"1.0\"?><KLDClientComplianceRequest Version=\"1.0\">" + body + "</KLDClientComplianceRequest>");
    // A failure here returns from Ask alone. The calling test goes on, already marked as failed.
    ASSERT_EQ(result.status, 0) << result.out;
  }
  // The response as python reads it: type, state, error, percent, then the
  // items' four texts; checked by xmllint first.
  std::string Answer() {
    const std::string path = Response() + "/response.xml";
    EXPECT_EQ(testsupport::RunCommand("xmllint --noout '" + path + "'").status, 0);
    // Absent and empty elements both read as empty text, so an acknowledgement without progress
    // fields comes out as "Open|||". An item joins all its children with slashes: d4 with the
    // value <&> and no description or comment gives "d4/<&>//".
    return testsupport::RunPython(
        "import xml.etree.ElementTree as E\n"
        "r = E.parse('" + path + "').getroot()\n"
        "assert r.tag == 'KLDClientComplianceResponse' and r.get('Version') == '1.0'\n"
        "t = lambda n: r.findtext(n) or ''\n"
        "out = [t('ResponseType'), t('ResponseProgressState'), t('ResponseProgressError'), t('ResponseProgressPercent')]\n"
        "for i in r.findall('ResponseItem'):\n"
        "    out.append('/'.join(c.text or '' for c in i))\n"
        "print('|'.join(out), end='')\n");
  }
  // One poll is enough, because it runs in this thread and the request is already in place. The
  // manager is not called, so an exchange by itself does not advance the work.
  std::string Exchange(const std::string& type, const std::string& doc = "", unsigned flags = 0,
                       const std::string& url = kUrl) {
    Ask(type, doc, flags, url);
    thread->Poll();
    return Answer();
  }
  // Progress requests with main-loop passes between them until complete or
  // failed; every percent seen on the way goes to percents.
  std::string RunToEnd(std::vector<int>& percents) {
    // The limit turns a request that never finishes into a failed comparison instead of a hang.
    for (int pass = 0; pass < 100; ++pass) {
      manager->DoWork(TimeInterval(0));
      const std::string answer = Exchange("Progress");
      // State 3 means still working; 1 is complete and 2 failed. The prefix is 13 characters long,
      // so for "Progress|3|0|20" the rest is "20".
      if (answer.rfind("Progress|3|0|", 0) == 0) {
        percents.push_back(std::stoi(answer.substr(13)));
        continue;
      }
      // Reading the final answer also delivers it, so a caller cannot ask for it a second time.
      return answer;
    }
    return "never ended";
  }

  // Declared first and therefore destroyed last, after the manager that works on its files.
  sitetest::Storage storage;
  Site* site = nullptr;
  ClientAPIThread* thread = nullptr;
  std::unique_ptr<ClientAPIManager> manager;
};

TEST_F(ClientAPITest, AnOpenRequestIsAcknowledgedThenAnsweredItemByItem) {
  // The document mixes the outcomes: two values, an evaluation error, no value, a value that needs
  // escaping, and an unknown element between the items.
  WriteDoc("check.xml",
           "<KLDClientComplianceDocument Version=\"1.0\">"
           "<ComplianceItem><Designator>d1</Designator><Expression>two</Expression>"
           "<Description>x</Description><Comment>c</Comment><QuickEval>1</QuickEval></ComplianceItem>"
           "<Other/>"
           "<ComplianceItem><Designator>d2</Designator><Expression>bad</Expression></ComplianceItem>"
           "<ComplianceItem><Designator>d3</Designator><Expression>none</Expression></ComplianceItem>"
           "<ComplianceItem><Designator>d4</Designator><Expression>one</Expression></ComplianceItem>"
           "</KLDClientComplianceDocument>");
  // The acknowledgement comes before any evaluation, so its state, error and percent are empty.
  EXPECT_EQ(Exchange("Open", "check.xml"), "Open|||");
  // The poll has to take the request file away, or the next poll would answer it again.
  EXPECT_FALSE(ClientComplianceRequestExists());
  std::vector<int> percents;
  // d1 appears once per value. The failed d2 becomes an item with its error as the result and does
  // not fail the request. d3 has no value and leaves no item, and <Other/> is skipped.
  EXPECT_EQ(RunToEnd(percents), "Progress|1|0|0|d1/a/x/c|d1/b/x/c|d2/Error: unknown bad//|d4/<&>//");
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.front(), 0);
  // The percent may stand still between passes but must not fall, and it stays below 100 while the
  // state is still 3.
  for (std::size_t i = 1; i < percents.size(); ++i) EXPECT_LE(percents[i - 1], percents[i]);
  EXPECT_LE(percents.back(), 99);
  // Delivered once; afterwards nothing to report.
  EXPECT_EQ(Exchange("Progress"), "Progress|3|0|0");
}

TEST_F(ClientAPITest, FailuresReportTheirCodes) {
  WriteDoc("open.xml", "<KLDClientComplianceDocument><ComplianceItem>");
  WriteDoc("other.xml", "<SomethingElse/>");
  WriteDoc("later.xml", "<KLDClientComplianceDocument><ComplianceItem><Expression>later</Expression>"
                        "</ComplianceItem></KLDClientComplianceDocument>");
  // A document of the requester's own, reachable only by a path.
  testsupport::WriteFile(storage.Root().Path() + "/x.xml",
                         "<KLDClientComplianceDocument><ComplianceItem><Expression>two</Expression>"
                         "</ComplianceItem></KLDClientComplianceDocument>");
  // With flag 8 the document field is an action id instead of a file name, so "abc" and "0" fail
  // as ids with -21. The other rows give an unknown site, a name that is missing or leaves the
  // document folder, malformed XML, a wrong root element and an expression that cannot be
  // evaluated now.
  struct Case {
    std::string doc;
    unsigned flags;
    std::string url;
    int code;
  } cases[] = {
      {"check.xml", 0, "http://r/none", -13}, {"missing.xml", 0, kUrl, -14}, {"open.xml", 0, kUrl, -11},
      {"other.xml", 0, kUrl, -12},           {"later.xml", 0, kUrl, -22},   {"../../../../x.xml", 0, kUrl, -14},
      {"../../x.xml", 0, kUrl, -14},        {"", 0, kUrl, -14},            {".", 0, kUrl, -14},
      {"..", 0, kUrl, -14},                  {"abc", 8, kUrl, -21},         {"0", 8, kUrl, -21},
  };
  // All cases share one manager, so each failure also has to leave it ready for the next request.
  for (const Case& c : cases) {
    // An Open is acknowledged the same way even when it is bound to fail; the code arrives with a
    // later Progress.
    EXPECT_EQ(Exchange("Open", c.doc, c.flags, c.url), "Open|||") << c.doc;
    std::vector<int> percents;
    EXPECT_EQ(RunToEnd(percents), "Progress|2|" + std::to_string(c.code) + "|0") << c.doc;
  }
}

TEST_F(ClientAPITest, GatherAndRestartFlagsWaitForTheMainLoop) {
  WriteDoc("check.xml", "<KLDClientComplianceDocument><ComplianceItem><Designator>d</Designator>"
                        "<Expression>one</Expression></ComplianceItem></KLDClientComplianceDocument>");
  // A second site with its evaluation flag off. Its file shows that the restart marks files of
  // evaluated sites and not every file.
  Site* other = Site::CreateSite(SiteType(">Custom Site:c"), URL(ConstData("http://r/other")), "other", "from");
  ASSERT_NE(other, nullptr);
  site->SetEvaluationFlag(true);
  other->SetEvaluationFlag(false);
  MessageFile* marked[] = {site->AddMessageFile(FileLocation((storage.SiteFolder("compliance") + "/a.fxf").c_str())),
                           site->AddMessageFile(FileLocation((storage.SiteFolder("compliance") + "/b.fxf").c_str()))};
  MessageFile* unmarked = other->AddMessageFile(FileLocation((storage.SiteFolder("other") + "/c.fxf").c_str()));
  ASSERT_TRUE(marked[0] && marked[1] && unmarked);
  // Cleared first, so that the true seen below must come from the manager.
  ControlManager::The().SetGatherAllPending(false);

  // Flags 3 sets the gather bit and the restart bit together.
  EXPECT_EQ(Exchange("Open", "check.xml", 3), "Open|||");
  // The first pass asks for the gather and has already marked the site's message files by the time
  // it returns.
  manager->DoWork(TimeInterval(0));
  EXPECT_TRUE(ControlManager::The().GetGatherAllPending());
  EXPECT_TRUE(manager->IsProcessingRequestFast());
  for (MessageFile* file : marked) EXPECT_TRUE(file->GetResetPeriod());
  EXPECT_FALSE(unmarked->GetResetPeriod());
  // The gather is still asked for: nothing moves.
  manager->DoWork(TimeInterval(0));
  EXPECT_EQ(Exchange("Progress"), "Progress|3|0|0");
  // The test acts as the gatherer here. Once the flag is down, the next pass moves on to waiting
  // for the restart, at 20 percent.
  ControlManager::The().SetGatherAllPending(false);
  manager->DoWork(TimeInterval(0));
  EXPECT_EQ(Exchange("Progress"), "Progress|3|0|20");
  // The restart has not completed yet.
  manager->DoWork(TimeInterval(0));
  EXPECT_EQ(Exchange("Progress"), "Progress|3|0|20");
  // Stands for the main loop reporting a full evaluation. Until this call the request stays at 20,
  // however many passes run; after it the next pass reports 60.
  manager->SetEvaluationComplete();
  manager->DoWork(TimeInterval(0));
  EXPECT_EQ(Exchange("Progress"), "Progress|3|0|60");
  std::vector<int> percents;
  EXPECT_EQ(RunToEnd(percents), "Progress|1|0|0|d/<&>//");
  // The items share what is left above 60, so evaluating them must not start again from 0.
  for (int percent : percents) EXPECT_GE(percent, 60);
  EXPECT_FALSE(manager->IsProcessingRequestFast());
  // TearDown deletes just the fixture's own site.
  delete other;
}

TEST_F(ClientAPITest, ItemsAreTimedByTheirDesignators) {
  // The settings hook takes a lambda without captures, so the path it hands out has to be static.
  // It is assigned anew on each run because the storage folder changes.
  static std::string s_tracking;
  s_tracking = storage.Root().Path() + "/tracking.txt";
  const auto savedNow = ContentEvaluationTimer::s_now;
  const auto savedRead = ContentEvaluationTimer::s_readSettings;
  ContentEvaluationTimer::s_now = Clock;
  ContentEvaluationTimer::s_readSettings = [](ContentTrackingSettings& settings) {
    settings.trackingFile = s_tracking;
    settings.count = 1;
    return true;
  };
  // The timer is reset once the hooks are in place and again before they are put back, which keeps
  // timings of this test and of others apart.
  ContentEvaluationTimer::ResetForTest();
  WriteDoc("check.xml", "<KLDClientComplianceDocument>"
                        "<ComplianceItem><Designator>quick</Designator><Expression>one</Expression></ComplianceItem>"
                        "<ComplianceItem><Designator>patch level</Designator><Expression>slow</Expression>"
                        "</ComplianceItem></KLDClientComplianceDocument>");
  Exchange("Open", "check.xml");
  std::vector<int> percents;
  EXPECT_EQ(RunToEnd(percents), "Progress|1|0|0|quick/<&>//|patch level/s//");
  // The slowest evaluation heads the list, named by its designator.
  EXPECT_NE(testsupport::ReadFile(s_tracking).find("5.000: patch level:Compliance Designator"), std::string::npos)
      << testsupport::ReadFile(s_tracking);
  ContentEvaluationTimer::ResetForTest();
  ContentEvaluationTimer::s_now = savedNow;
  ContentEvaluationTimer::s_readSettings = savedRead;
}

TEST_F(ClientAPITest, AnActionRequestWaitsForTheActionStep) {
  // The leading space belongs to the test: " 42" must still be read as 42.
  EXPECT_EQ(Exchange("Open", " 42", 8), "Open|||");
  manager->DoWork(TimeInterval(0));
  manager->DoWork(TimeInterval(0));
  // Two passes bring the request to its waiting point at 50 percent.
  EXPECT_EQ(Exchange("Progress"), "Progress|3|0|50");
  // Reading the id also takes it, so the action is handed out once: first 42, then 0 for none
  // pending. That is why 0 is refused as an id in a request.
  EXPECT_EQ(manager->GetPendingActionID(), 42u);
  EXPECT_EQ(manager->GetPendingActionID(), 0u);
  std::vector<int> percents;
  // Once the id has been taken the request completes, and it has no items to report.
  EXPECT_EQ(RunToEnd(percents), "Progress|1|0|0");
}

TEST_F(ClientAPITest, ANewRequestDropsAnUndeliveredAnswer) {
  WriteDoc("check.xml", "<KLDClientComplianceDocument><ComplianceItem><Designator>d</Designator>"
                        "<Expression>one</Expression></ComplianceItem></KLDClientComplianceDocument>");
  Exchange("Open", "check.xml");
  // Passes for evaluating the single item, with no Progress request to collect what they produce.
  for (int i = 0; i < 3; ++i) manager->DoWork(TimeInterval(0));
  EXPECT_EQ(Exchange("Close"), "Close|||");
  // After the Close the manager is idle again: state 3 with 0 percent and no trace of the
  // evaluated item.
  EXPECT_EQ(Exchange("Progress"), "Progress|3|0|0");
}

TEST_F(ClientAPITest, HostileEntriesAreNotTakenAndLinksAreNeverFollowed) {
  const std::string request = Request() + "/request.xml";
  const std::string deep = "<KLDClientComplianceRequest>" + std::string(300 * 3, ' ') + "</KLDClientComplianceRequest>";
  // Opening tags alone, nested 300 deep, to test the depth a parser accepts.
  std::string nested;
  for (int i = 0; i < 300; ++i) nested += "<a>";
  // The target of the planted links. Opening it for writing through one of them would empty it.
  const std::string victim = storage.Root().Path() + "/victim";
  testsupport::WriteFile(victim, "keep");
  // Each command leaves something at the request's place that must not be taken: a device that
  // never ends, a fifo that would block its reader, an oversized file, deep nesting, and a link
  // whose target is a valid request.
  struct Case {
    const char* what;
    std::string command;
  } cases[] = {
      {"link to /dev/zero", "ln -s /dev/zero '" + request + "'"},
      {"fifo", "mkfifo '" + request + "'"},
      {"100 MB", "head -c 100000000 /dev/zero > '" + request + "'"},
      {"300 levels", "printf '<KLDClientComplianceRequest>" + nested + "' > '" + request + "'"},
      {"link to a request", "printf '<KLDClientComplianceRequest><RequestType>Close</RequestType>"
                            "</KLDClientComplianceRequest>' > '" + victim + ".req' && ln -s '" + victim +
                                ".req' '" + request + "'"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(testsupport::RunCommand(c.command).status, 0) << c.what;
    thread->Poll();
    struct stat info;
    // lstat looks at the entry itself, so a link counts as present whatever it leads to. The entry
    // must still be there after the poll.
    EXPECT_EQ(::lstat(request.c_str(), &info), 0) << c.what;
    // No exchange has happened in this test yet, so any response file would come from the hostile
    // entry.
    EXPECT_NE(::access((Response() + "/response.xml").c_str(), F_OK), 0) << c.what;
    ::unlink(request.c_str());
  }
  // Planted links at the temporary names and the lock file.
  ASSERT_EQ(::symlink(victim.c_str(), (Response() + "/responseTemp.xml").c_str()), 0);
  // The next two links sit where the requester writes its temporary file and keeps its lock.
  ASSERT_EQ(::symlink(victim.c_str(), (Request() + "/requestTemp.xml").c_str()), 0);
  ASSERT_EQ(::symlink(victim.c_str(), (Request() + "/lockfile").c_str()), 0);
  // A lock file that is a link must make locking fail, not lock or create the file behind it.
  EXPECT_FALSE(ClientComplianceLock::The().Lock());
  // Both temporary names are still links here: the request is written past one and the response
  // past the other, and the exchange must work all the same.
  ClientComplianceRequestIOWrite(CreateComplianceRequestClose());
  thread->Poll();
  EXPECT_EQ(Answer(), "Close|||");
  // The poll has consumed the first request, so a second one is written to leave a file that
  // xmllint can check.
  ClientComplianceRequestIOWrite(CreateComplianceRequestClose());
  EXPECT_EQ(testsupport::ReadFile(victim), "keep");
  EXPECT_EQ(testsupport::RunCommand("xmllint --noout '" + request + "'").status, 0);
}

TEST_F(ClientAPITest, ARequesterOfAnotherUserIsAnswered) {
  // Only the folders are open to everyone; the way there must be passable.
  ::chmod(storage.Root().Path().c_str(), 0711);
  // The requester runs as nobody, without any supplementary groups. The file it leaves belongs to
  // that user, and the poll still has to accept it.
  Ask("Close", "", 0, kUrl, "setpriv --reuid=nobody --regid=nogroup --clear-groups /usr/bin/python3");
  thread->Poll();
  EXPECT_EQ(Answer(), "Close|||");
}

TEST_F(ClientAPITest, OurRequesterExchangesWithTheThreadOrGivesUp) {
  ClientComplianceRequest request = CreateComplianceRequestClose();
  ClientComplianceResponse response;
  // Nobody polls at this point, so the exchange runs out of attempts and returns -3.
  EXPECT_EQ(ClientComplianceIO(request, response), -3);
  ClientComplianceRequestIORelease();

  std::atomic<bool> stop{false};
  // ClientComplianceIO blocks until it has an answer, so the polls must come from a second thread.
  std::thread agent([&] {
    while (!stop) {
      thread->Poll();
      ::usleep(1000);
    }
  });
  // The document does not exist, yet the exchange succeeds: an Open is acknowledged before the
  // document is looked at, and no DoWork runs in this test.
  request = CreateComplianceRequestOpen(kUrl, "none.xml", 0);
  EXPECT_EQ(ClientComplianceIO(request, response), 0);
  EXPECT_EQ(response.m_type, cComplianceTypeOpen);
  stop = true;
  // The lambda uses the fixture's thread object, so it has to end before TearDown.
  agent.join();
}

// The thread polls on its own while the main loop works and a requester
// asks through our exchange: what they share goes through the thread's lock.
TEST_F(ClientAPITest, ThreadMainLoopAndRequesterRunTogether) {
  WriteDoc("check.xml", "<KLDClientComplianceDocument><ComplianceItem><Designator>d</Designator>"
                        "<Expression>two</Expression></ComplianceItem></KLDClientComplianceDocument>");
  std::atomic<bool> stop{false};
  std::thread agent([&] {
    while (!stop) {
      thread->Poll();
      ::usleep(500);
    }
  });
  std::atomic<bool> done{false};
  // Written by the requester thread and read here after the join, so it needs no lock of its own.
  ClientComplianceResponse last;
  std::thread requester([&] {
    ClientComplianceRequest request = CreateComplianceRequestOpen(kUrl, "check.xml", 0);
    ClientComplianceResponse response;
    if (ClientComplianceIO(request, response) == 0) {
      request = CreateComplianceRequestProgress();
      // The loop has no body because its condition does the work. The exchange must stand before
      // the state check, which then looks at the fresh response. It ends when the state leaves 3,
      // on a failed exchange, or after 500 rounds.
      for (int i = 0; i < 500 && ClientComplianceIO(request, response) == 0 && response.m_progressState == 3; ++i) {
      }
      last = response;
    }
    // Set after a failed exchange too, otherwise the main loop below would spin for ever.
    done = true;
  });
  while (!done) manager->DoWork(TimeInterval(1000));
  // The requester is joined before the agent is stopped, since each exchange depends on its polls.
  requester.join();
  stop = true;
  agent.join();
  EXPECT_EQ(last.m_progressState, 1u);
  // The expression "two" has the values a and b, so one document item gives two results and the
  // second is b.
  ASSERT_EQ(last.GetComplianceCount(), 2u);
  EXPECT_EQ(last[1].result, "b");
}

TEST(ClientComplianceDocumentTest, ReadersAndWriters) {
  ClientComplianceRequest request;
  // Type names are case-sensitive: "open" is not Open, falls back to Progress and takes no flags,
  // although 3 is given. Flags are read up to the first non-digit, so "12abc" gives 12 and "x1"
  // gives 0.
  struct Case {
    std::string body;
    ClientComplianceType type;
    std::uint32_t flags;
  } cases[] = {
      {"<RequestType>open</RequestType><RequestFlags>3</RequestFlags>", cComplianceTypeProgress, 0},
      {"<RequestType>Open</RequestType><RequestFlags>12abc</RequestFlags>", cComplianceTypeOpen, 12},
      {"<RequestType>Open</RequestType><RequestFlags>x1</RequestFlags>", cComplianceTypeOpen, 0},
  };
  for (const Case& c : cases) {
    const std::string text = "<KLDClientComplianceRequest>" + c.body + "</KLDClientComplianceRequest>";
    // The same request object is filled each time, so values of an earlier case must not survive:
    // the 12 of the second has to be 0 after the third.
    ASSERT_TRUE(ParseRequestDocument(text.data(), text.size(), request)) << c.body;
    EXPECT_EQ(request.type, c.type) << c.body;
    EXPECT_EQ(request.flags, c.flags) << c.body;
  }
  // The text is compared exactly, with its tabs, the flags written even when 0, and no line break
  // after the closing tag.
  EXPECT_EQ(ComposeRequestDocument(CreateComplianceRequestOpen("u", "d", 0)),
            "<?xml version=\"1.0\"?>\n<KLDClientComplianceRequest Version=\"1.0\">\n\t<RequestType>Open</RequestType>\n"
            "\t<RequestURL>u</RequestURL>\n\t<RequestDOC>d</RequestDOC>\n\t<RequestFlags>0</RequestFlags>\n"
            "</KLDClientComplianceRequest>");
  const std::string untyped = "<KLDClientComplianceResponse><ResponseItem/></KLDClientComplianceResponse>";
  // A response without a type is refused even though it has an item.
  EXPECT_THROW(ParseResponseDocument(untyped.data(), untyped.size()), ClientComplianceResponseTypeFailure);
  const std::string items = "<KLDClientComplianceResponse><ResponseType>Progress</ResponseType>"
                            "<ResponseProgressError>-21</ResponseProgressError>"
                            "<ResponseItem><Designator>a</Designator><Comment>c</Comment></ResponseItem>"
                            "<ResponseItem><Designator>b</Designator></ResponseItem></KLDClientComplianceResponse>";
  // The second item has no comment and must not inherit "c" from the first. The error code keeps
  // its sign.
  const ClientComplianceResponse response = ParseResponseDocument(items.data(), items.size());
  ASSERT_EQ(response.GetComplianceCount(), 2u);
  EXPECT_EQ(response[0].comment, "c");
  EXPECT_EQ(response[1].comment, "");
  EXPECT_EQ(response.m_progressError, -21);
}

}  // namespace
