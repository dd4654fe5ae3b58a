// Slicing: how an evaluation asks the context's interrupter, and what
// happens when the interrupter answers false or throws.
#include <gtest/gtest.h>
#include <time.h>

#include <string>

#include "ControlAction.h"
#include "EngineLibrary.h"
#include "TestInspectorContext.h"

namespace enginetest {
namespace {

// A true boolean as the engine gives it: one byte of value 1.
const std::string kTrue(1, '\1');

// Processor time of this thread alone. Waiting and the load of other programs do not count, so the
// comparison with the number of calls holds on a busy machine.
double ThreadCpuMilliseconds() {
  timespec now;
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

TEST(EngineSlicing, AFalseAnswerGetsOneInterruptingEventAndTheEvaluationGoesOn) {
  for (std::uint32_t n : {1u, 2u, 7u}) {
    TestInspectorContext context;
    context.m_falseOnCall = n;
    EXPECT_EQ(Evaluate("busy 20", "boolean", &context), std::vector<std::string>{kTrue});
    // More calls than n means that the interrupter was asked again after it had answered false.
    EXPECT_GT(context.m_tooSoonCalls, n);
    EXPECT_EQ(context.m_interruptingEventCalls, 1u) << n;
  }
}

TEST(EngineSlicing, TheInterrupterIsAskedAtLeastOncePerMillisecondOfWork) {
  TestInspectorContext context;
  const double before = ThreadCpuMilliseconds();
  EXPECT_EQ(Evaluate("busy 60", "boolean", &context), std::vector<std::string>{kTrue});
  const double worked = ThreadCpuMilliseconds() - before;
  // The fraction is cut off: 60.7 ms of work asks for at least 60 calls.
  EXPECT_GE(context.m_tooSoonCalls, static_cast<std::uint32_t>(worked));
  EXPECT_EQ(context.m_interruptingEventCalls, 0u);
}

TEST(EngineSlicing, AThrowOfTheInterrupterEndsTheLongWordAndTheHandleStaysUsable) {
  TestInspectorContext context;
  // The third call throws; 0 switches throwing off, as the steps below rely on.
  context.m_throwOnCall = 3;
  context.m_throwValue = 77;
  Expression expression(&context);
  expression.Text("busy 60000").Coerce("boolean");
  try {
    expression.Values();
    ADD_FAILURE() << "the interruption did not pass";
  } catch (const ControlAction& action) {
    EXPECT_EQ(action.Value(), 77u);
  }
  // The count stops at the throwing call, so the engine does not ask again while it unwinds.
  EXPECT_EQ(context.m_tooSoonCalls, 3u);

  // The same handle, read again, and after a reset with a new text.
  context.m_throwOnCall = 0;
  EngineLibrary::Main().Reset(expression.Handle());
  EXPECT_EQ(expression.Text("busy 1").Coerce("boolean").Values(), std::vector<std::string>{kTrue});
  // The counter runs on across evaluations, so one more than its present value means the very next
  // call.
  context.m_throwOnCall = context.m_tooSoonCalls + 1;
  EXPECT_THROW(expression.Values(), InspectorInterruption);
  context.m_throwOnCall = 0;
  EXPECT_EQ(expression.Values(), std::vector<std::string>{kTrue});
}

// Checking a fingerprint can read inputs again and so take time. An interruption there has to
// reach the caller and must not be turned into a plain false.
TEST(EngineSlicing, AThrowOfTheInterrupterPassesOutOfTheUnchangedQuestionsToo) {
  TestInspectorContext context;
  Expression expression(&context);
  expression.Text("exists file \"/\"").Coerce("boolean");
  InspectionFingerprint fingerprint;
  expression.Values(fingerprint);
  ASSERT_TRUE(expression.SeemsUnchanged(fingerprint));
  context.m_throwOnCall = context.m_tooSoonCalls + 1;
  EXPECT_THROW(expression.SeemsUnchanged(fingerprint), ControlAction);
  EXPECT_THROW(EngineLibrary::Main().FingerprintSeemsUnchanged(&fingerprint, &context), ControlAction);
  context.m_throwOnCall = 0;
  // The interrupted questions leave the fingerprint as good as it was.
  EXPECT_TRUE(expression.SeemsUnchanged(fingerprint));
}

int g_trickles;
int g_pauses;

TEST(EngineSlicing, TrickleBetweenInspectionsAndPauseEverySixtyFourth) {
  TestInspectorContext context;
  g_trickles = g_pauses = 0;
  context.Trickle = [](InspectorContext*) { ++g_trickles; };
  context.Pause = [](InspectorContext*) { ++g_pauses; };
  // One inspection before the loop and 129 from it make 130 in a single plural.
  std::string text = "(exists file \"/\"";
  for (int i = 1; i < 130; ++i) text += "; exists file \"/\"";
  text += ")";
  EXPECT_EQ(Evaluate(text, "boolean", &context).size(), 130u);
  // There are 129 gaps between 130 inspections; nothing is called before the first or after the
  // last.
  EXPECT_EQ(g_trickles, 129);
  // Pauses fall at every 64th inspection: 130 / 64 is 2, with 2 inspections left over.
  EXPECT_EQ(g_pauses, 2);
  EXPECT_GE(context.m_tooSoonCalls, 130u);

  g_trickles = g_pauses = 0;
  EXPECT_EQ(Evaluate("exists file \"/\"", "boolean", &context).size(), 1u);
  // A single inspection has no gap, so there is no trickle.
  EXPECT_EQ(g_trickles, 0);
}

// With no interrupter to ask, both a long word and a file word must still run through to their
// result.
TEST(EngineSlicing, TheToolsContextHasNoInterrupterAndEvaluatesToTheEnd) {
  EvalContext context;
  EXPECT_EQ(Evaluate("busy 5 and exists file \"/\"", "boolean", &context), std::vector<std::string>{kTrue});
}

}  // namespace
}  // namespace enginetest
