// Guard receivers through the stand-in engine: how clauses reach it, what a
// test gives, reuse through the fingerprint, and interruptions.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ControlAction.h"
#include "GuardReceiver.h"
#include "InspectorErrors.h"
#include "LineMaker.h"
#include "Masthead.h"
#include "MessageMaker.h"
#include "RawInspectorEvaluator.h"
#include "TestInspectorContext.h"
#include "TestSupport.h"

namespace {

// Each test calls this first, so the tests work alone and in any order; once the entry points are
// bound the call returns at once.
void BindEngine() {
  if (RawInspectorEvaluator::Create_New_Inspector_Expression) return;
  ASSERT_TRUE(RawInspectorEvaluator::LoadEngine(FileLocation(KLD_ENGINE_FILE), Stringy("libEngine.so")));
}

void Feed(DataReceiver& receiver, const std::vector<std::string>& clauses) {
  for (const std::string& clause : clauses) {
    // Each Start to ReceiveEnd bracket is one clause. Nothing is evaluated here: the caller still
    // has to call Test or CloseExpression.
    receiver.Start();
    // In two pieces, as a walk over a file hands them over.
    const std::size_t half = clause.size() / 2;
    // For "1 = 1" the length is 5 and half is 2, so the pieces are "1 " and "= 1". A clause of one
    // character gives an empty first piece, which the receiver has to accept.
    receiver.Receive(ConstData(clause.data(), half));
    receiver.Receive(ConstData(clause.data() + half, clause.size() - half));
    receiver.ReceiveEnd();
  }
}

TEST(GuardReceiver, TwoClausesReachTheEngineJoinedByAnd) {
  testsupport::TempDir folder;
  const std::string log = folder.File("engine.log");
  // Set before the engine is used and unset after the receiver is gone, so that later tests in
  // this process do not inherit the log path.
  ASSERT_EQ(setenv("KLD_ENGINE_TEST_LOG", log.c_str(), 1), 0);
  BindEngine();
  {
    // The inner block ends the receiver's life before the log is read, so anything written on its
    // destruction is already there.
    GuardReceiver receiver(nullptr);
    Feed(receiver, {"1 = 1", "\"a\" < \"b\""});
    receiver.Test();
    EXPECT_TRUE(receiver.Result());
  }
  unsetenv("KLD_ENGINE_TEST_LOG");
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  // Each clause is wrapped in its own parentheses, so its operators cannot regroup with the
  // joining "and". The search allows for other lines in the log.
  EXPECT_NE(text.str().find("ended (1 = 1)and(\"a\" < \"b\")\n"), std::string::npos) << text.str();
}

TEST(GuardReceiver, ResultsOfATableOfGuards) {
  BindEngine();
  // The two flags vary separately. No clause gives relevant with an empty fingerprint, "true" and
  // "false" together give not relevant with a filled one, and a row that fails in parsing,
  // coercion or evaluation gives not relevant with an empty one.
  struct Row {
    std::vector<std::string> clauses;
    bool relevant;
    bool emptyFingerprint;  // the result stayed initial or had no clause
  } rows[] = {
      {{}, true, true},                                  // no guard: relevant
      {{"true"}, true, false},
      {{"(true; false; true)"}, false, false},           // one false among trues
      {{"true", "false"}, false, false},
      {{"nothing"}, true, false},                        // no values at all
      {{"(false; error \"late\")"}, false, true},        // the value after a false is fetched too
      {{"1 +"}, false, true},                            // unparsable: initial result
      {{"1"}, false, true},                              // not a boolean
      {{"raise \"NoSuchObject\""}, false, true},
  };
  for (const Row& row : rows) {
    GuardReceiver receiver(nullptr);
    Feed(receiver, row.clauses);
    // Engine errors do not leave this call: "1 +" is expected to end as an ordinary not-relevant
    // result.
    receiver.Test();
    // The row without clauses needs a label of its own, as clauses[0] does not exist there.
    const std::string name = row.clauses.empty() ? "(none)" : row.clauses[0];
    EXPECT_EQ(receiver.Result(), row.relevant) << name;
    EXPECT_EQ(receiver.GetResult().relevant, row.relevant) << name;
    EXPECT_FALSE(receiver.GetResult().reused) << name;
    EXPECT_EQ(receiver.GetResult().fingerprint.IsEmpty(), row.emptyFingerprint) << name;
  }
}

void SetModificationTime(const std::string& path, long seconds) {
  // Access and modification time are both set, to whole seconds. Explicit times spare the test
  // from waiting for the file system's clock to tick.
  const struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimes(path.c_str(), times), 0);
}

// A masthead's relevance clauses, read by the header-set maker into the
// loader's guard: every "x-relevant-when" must hold.
TEST(GuardReceiver, AMastheadsRelevanceClausesAreAConjunction) {
  BindEngine();
  // The mixed rows come in both orders, so neither the first clause nor the last can be deciding
  // alone.
  struct Row {
    std::vector<std::string> clauses;
    bool relevant;
  } rows[] = {
      {{}, true},
      {{"1 = 1"}, true},
      {{"1 = 2"}, false},
      {{"1 = 1", "2 = 2"}, true},
      {{"1 = 1", "1 = 2"}, false},
      {{"1 = 2", "1 = 1"}, false},
      {{"1 = 2", "2 = 3"}, false},
  };
  for (const Row& row : rows) {
    std::string header = "x-remedon-site-name: s\r\n";
    std::string shown;
    for (const std::string& clause : row.clauses) {
      header += "X-Relevant-When: " + clause + "\r\n";
      shown += "[" + clause + "]";
    }
    // The empty line ends the headers; what follows is body and must not affect the guard.
    header += "\r\nbody\r\n";
    // The maker takes the guard in its constructor and is asked for the relevance later. Declared
    // first, the guard is destroyed after the maker.
    GuardReceiver guard(nullptr);
    MastheadHeaderSetMaker maker(guard);
    MastheadHeaderSet set;
    MessageMaker message(maker(set, 2));
    LineMaker lines(message);
    lines.Start(0);
    lines.Receive(ConstData(header));
    lines.ReceiveEnd();
    EXPECT_EQ(maker.TestRelevance(), row.relevant) << shown;
  }
}

TEST(GuardReceiver, TestWithPreviousReusesUntilTheFileChanges) {
  BindEngine();
  testsupport::TempDir folder;
  const std::string file = folder.File("flag");
  std::ofstream(file) << "x";
  SetModificationTime(file, 1000000000);
  const std::string guard = "exists file \"" + file + "\"";

  // Kept outside the block so that the result outlives the receiver that made it and can be handed
  // to another.
  GuardResult first;
  {
    GuardReceiver receiver(nullptr);
    Feed(receiver, {guard});
    receiver.Test();
    first = receiver.GetResult();
  }
  ASSERT_TRUE(first.relevant);
  // Fatal on failure, because an empty fingerprint never counts as unchanged and the reuse below
  // could not happen.
  ASSERT_FALSE(first.fingerprint.IsEmpty());

  GuardReceiver receiver(nullptr);
  Feed(receiver, {guard});
  // A different receiver with the same clause and an untouched file: the earlier result is taken
  // over, fingerprint included.
  receiver.Test(first);
  EXPECT_TRUE(receiver.GetResult().reused);
  EXPECT_TRUE(receiver.GetResult().fingerprint == first.fingerprint);

  // The empty fingerprint is never unchanged: evaluated afresh.
  receiver.Reset();
  Feed(receiver, {guard});
  receiver.Test(GuardResult());
  EXPECT_FALSE(receiver.GetResult().reused);
  EXPECT_TRUE(receiver.GetResult().relevant);

  // The file still exists, so the guard stays true. The 100 seconds of difference show in the
  // reuse flag and the fingerprint, not in the answer.
  SetModificationTime(file, 1000000100);
  receiver.Reset();
  Feed(receiver, {guard});
  receiver.Test(first);
  EXPECT_FALSE(receiver.GetResult().reused);
  EXPECT_TRUE(receiver.GetResult().relevant);
  EXPECT_FALSE(receiver.GetResult().fingerprint == first.fingerprint);
}

TEST(GuardReceiver, AnInterruptionFromTheInterrupterLeavesTest) {
  BindEngine();
  enginetest::TestInspectorContext context;
  // The context throws on its first call, with 7 as the value to recognise in the catch below.
  context.m_throwOnCall = 1;
  context.m_throwValue = 7;
  GuardReceiver receiver(&context);
  Feed(receiver, {"busy 50"});
  try {
    receiver.Test();
    FAIL() << "Test returned";
  } catch (const ControlAction& action) {
    EXPECT_EQ(action.Value(), 7u);
  }
  // After the interruption the result is not relevant and has no fingerprint, so a later Test
  // given this result would evaluate afresh.
  EXPECT_FALSE(receiver.GetResult().relevant);
  EXPECT_TRUE(receiver.GetResult().fingerprint.IsEmpty());
}

TEST(GuardReceiver, ResetMakesTheReceiverReusable) {
  BindEngine();
  GuardReceiver receiver(nullptr);
  Feed(receiver, {"1 +"});
  receiver.Test();
  // The failed parse leaves the receiver unusable until Reset, which the second half relies on to
  // feed a new clause.
  EXPECT_FALSE(receiver.Usable());
  receiver.Reset();
  EXPECT_TRUE(receiver.Usable());
  Feed(receiver, {"true"});
  receiver.Test();
  EXPECT_TRUE(receiver.Result());
  // Start after closing is ignored: the closed expression is kept.
  receiver.Start();
  receiver.Receive("false");
  receiver.ReceiveEnd();
  receiver.Test();
  EXPECT_TRUE(receiver.Result());
}

TEST(StringGuardReceiver, PassesEngineErrorsOnAndReadsStringValues) {
  BindEngine();
  StringGuardReceiver receiver(nullptr);
  receiver.Start();
  receiver.Receive("\"abc");
  receiver.ReceiveEnd();
  // Here the engine's own exception reaches the caller, while GuardReceiver's Test turns a parse
  // failure into a result.
  EXPECT_THROW(receiver.CloseExpression(), UnfinishedStringConstant);
  EXPECT_FALSE(receiver.Usable());
  receiver.Reset();
  Feed(receiver, {"\"x\" & \"y\""});
  receiver.CloseExpression();
  const InspectorValue* value = RawInspectorEvaluator::First_Value_Of_Inspector_Expression(receiver.Handle());
  // Fatal on failure because the next line reads through the pointer. The value is then read by
  // its length, not up to a terminator.
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(std::string(value->m_bytes, value->m_length), "xy");

  querioGuardReceiver question(nullptr, false);
  Feed(question, {"1 +"});
  EXPECT_THROW(question.CloseExpression(), ParsingFailure);
  EXPECT_EQ(question.SleepTime().Microseconds(), 0);
}

}  // namespace
