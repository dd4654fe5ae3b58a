// Side-lined fingerprints through the stand-in engine: a file whose guard
// inspects a stable file stays side-lined at one engine call a fingerprint,
// and a change of the inspected file ends it.
#include <gtest/gtest.h>

#include <string>

#include "GuardReceiver.h"
#include "RawInspectorEvaluator.h"
#include "SideLining.h"
#include "TestSupport.h"

namespace {

void BindEngine() {
  static const bool bound = RawInspectorEvaluator::LoadEngine(FileLocation(KLD_ENGINE_FILE), Stringy("libEngine.so"));
  ASSERT_TRUE(bound);
}

// The clause goes through the receiver in a fixed order: Start, the text, ReceiveEnd, then Test.
// The fingerprint is read from the result only after Test has evaluated the clause.
InspectionFingerprint FingerprintOf(const std::string& clause) {
  GuardReceiver receiver(nullptr);
  receiver.Start();
  receiver.Receive(ConstData(clause.data(), clause.size()));
  receiver.ReceiveEnd();
  receiver.Test();
  return receiver.GetResult().fingerprint;
}

int g_calls = 0;
// Holds the engine's own check while CountedCheck stands in its place. It must be set before the
// swap, since CountedCheck calls through it.
inspectorengine::FingerprintSeemsUnchangedFunction g_engineCheck = nullptr;

bool CountedCheck(const InspectionFingerprint* fingerprint, InspectorContext* context) {
  ++g_calls;
  return g_engineCheck(fingerprint, context);
}

TEST(SideLining, StaysWhileTheInspectedFilesStayAndCountsOneCallEach) {
  BindEngine();
  testsupport::TempDir folder;
  const std::string stable = folder.File("stable");
  const std::string watched = folder.File("watched");
  testsupport::WriteFile(stable, "x");

  SideLinedState state;
  EXPECT_FALSE(sidelining::SeemsUnchanged(state, nullptr));  // nothing stored
  sidelining::AddInspectorFingerPrint(state, FingerprintOf("exists file \"" + stable + "\""));
  // The watched file does not exist yet, so this fingerprint records its absence, and creating the
  // file later is the change.
  sidelining::AddInspectorFingerPrint(state, FingerprintOf("exists file \"" + watched + "\""));

  g_engineCheck = RawInspectorEvaluator::Fingerprint_Seems_Unchanged;
  RawInspectorEvaluator::Fingerprint_Seems_Unchanged = CountedCheck;
  g_calls = 0;
  EXPECT_TRUE(sidelining::SeemsUnchanged(state, nullptr));
  EXPECT_EQ(g_calls, 2);

  testsupport::WriteFile(watched, "now here");
  g_calls = 0;
  EXPECT_FALSE(sidelining::SeemsUnchanged(state, nullptr));
  // The stable file is asked first and is unchanged, so the second call is the one that finds the
  // change.
  EXPECT_EQ(g_calls, 2);

  // Asked in order, up to the first changed one.
  std::remove(stable.c_str());
  g_calls = 0;
  EXPECT_FALSE(sidelining::SeemsUnchanged(state, nullptr));
  // The first fingerprint has now changed as well, so the check stops there and the second is not
  // asked.
  EXPECT_EQ(g_calls, 1);
  // The pointer is static, so the engine's check is put back for later tests.
  RawInspectorEvaluator::Fingerprint_Seems_Unchanged = g_engineCheck;
}

TEST(SideLining, AtMostThreeFingerprints) {
  SideLinedState state;
  InspectionFingerprint fingerprint = InspectionFingerprint::Zero();
  for (std::uint32_t i = 0; i < 3; ++i) {
    // The three fingerprints get the first words 7, 8 and 9, so index 2 must return 9.
    fingerprint.m_words[0] = i + 7;
    sidelining::AddInspectorFingerPrint(state, fingerprint);
  }
  // The fourth is equal to the third and is still refused, so a duplicate is not merged into an
  // entry already stored.
  EXPECT_THROW(sidelining::AddInspectorFingerPrint(state, fingerprint), SideLinedStateTooManyFingerprints);
  EXPECT_EQ(sidelining::GetInspectionFingerprint(state, 2).m_words[0], 9u);
  EXPECT_THROW(sidelining::GetInspectionFingerprint(state, 3), SideLinedStateBadIndex);
}

}  // namespace
