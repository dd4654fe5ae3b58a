// Fingerprints: known only while every input the evaluation read is as it
// was; and the test log that counts evaluations.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>

#include "EngineLibrary.h"
#include "SettingsManager.h"
#include "TestInspectorContext.h"
#include "TestSupport.h"

namespace enginetest {
namespace {

using testsupport::TempDir;

// Both questions: the handle's and the one without a handle.
void ExpectUnchanged(Expression& expression, const InspectionFingerprint& fingerprint, InspectorContext* context,
                     bool unchanged) {
  // The handle carries its own context, while the library call is given one explicitly. Both have
  // to agree, so a case that holds for only one of them fails here.
  EXPECT_EQ(expression.SeemsUnchanged(fingerprint), unchanged);
  EXPECT_EQ(EngineLibrary::Main().FingerprintSeemsUnchanged(&fingerprint, context), unchanged);
}

// Each step changes the file in one way and then asks again. A changed input makes the fingerprint
// stale even where the expression would still give the same value, as after the touch, when the
// file exists as before.
TEST(EngineFingerprint, ExistsFileFlipsAfterTouchAndRemove) {
  TempDir folder;
  const std::string path = folder.File("watched");
  testsupport::WriteFile(path, "x");
  TestInspectorContext context;
  Expression expression(&context);
  expression.Text("exists file \"" + path + "\"").Coerce("boolean");

  InspectionFingerprint fingerprint;
  // A coerced boolean is one raw byte, 1 for true and 0 for false, not the text "True". Values
  // also fills in the fingerprint, so it has to run before the question.
  EXPECT_EQ(expression.Values(fingerprint), std::vector<std::string>{std::string(1, '\1')});
  EXPECT_FALSE(fingerprint.IsEmpty());
  ExpectUnchanged(expression, fingerprint, &context, true);

  // The fixed time lies far before the moment the file was written, so the timestamp surely
  // differs, however coarse the file system's clock is.
  ASSERT_EQ(testsupport::RunCommand("touch -d @1000000000 '" + path + "'").status, 0);
  ExpectUnchanged(expression, fingerprint, &context, false);

  // The same fingerprint object is filled again from the present state of the file. Without this
  // the removal below would be tested against a fingerprint that is already stale.
  expression.Values(fingerprint);
  ExpectUnchanged(expression, fingerprint, &context, true);
  ASSERT_EQ(testsupport::RunCommand("rm '" + path + "'").status, 0);
  ExpectUnchanged(expression, fingerprint, &context, false);

  // The absence of a file is an input as well: the false answer stays good until something appears
  // at the path.
  EXPECT_EQ(expression.Values(fingerprint), std::vector<std::string>{std::string(1, '\0')});
  ExpectUnchanged(expression, fingerprint, &context, true);
  testsupport::WriteFile(path, "back");
  ExpectUnchanged(expression, fingerprint, &context, false);
}

// The callbacks below capture nothing, so the values they answer live in globals that the test can
// change between two questions.
const char* g_settingValue;
std::uint32_t g_processChanges;
std::uint32_t g_adviceChanges;

TEST(EngineFingerprint, SettingsAndTheChangeCountsAreInputsOnlyOfWhatReadsThem) {
  TestInspectorContext context;
  context.GetSettingData = [](const char*, InspectorSettingData& out) {
    out.m_name = "name";
    out.m_value = g_settingValue;
    return true;
  };
  context.GetProcessChangeCount = [] { return g_processChanges; };
  context.GetChangeCount = [] { return g_adviceChanges; };
  g_settingValue = "one";
  g_processChanges = g_adviceChanges = 5;

  Expression setting(&context);
  setting.Text("setting \"HKEY_LOCAL_MACHINE\\Software\\x\" = \"one\"").Coerce("boolean");
  InspectionFingerprint fingerprint;
  setting.Values(fingerprint);
  ExpectUnchanged(setting, fingerprint, &context, true);
  g_settingValue = "two";
  ExpectUnchanged(setting, fingerprint, &context, false);
  // Going back to the first value makes the old fingerprint good again. The question compares the
  // present value with the one read and does not remember that it differed in between.
  g_settingValue = "one";
  ExpectUnchanged(setting, fingerprint, &context, true);

  // Entries coming and going (side-lining a file removes its entries) and a
  // changed process table leave what reads neither unchanged.
  Expression pure(&context);
  pure.Text("1 = 1").Coerce("boolean");
  pure.Values(fingerprint);
  ++g_processChanges;
  ++g_adviceChanges;
  ExpectUnchanged(pure, fingerprint, &context, true);
  // The setting is evaluated afresh, then both counts move. Its fingerprint has to survive that,
  // since its text reads neither count.
  setting.Values(fingerprint);
  ++g_processChanges;
  ++g_adviceChanges;
  ExpectUnchanged(setting, fingerprint, &context, true);

  // A word that reads a count: the other count is no input of it.
  const struct {
    const char* text;
    std::uint32_t* read;
    std::uint32_t* other;
  } counters[] = {{"process change count = 7", &g_processChanges, &g_adviceChanges},
                  {"advice change count = 7", &g_adviceChanges, &g_processChanges}};
  // Both counts stand at 7 here: 5 at the start, plus the two increments above. In the first round
  // the process count goes from 7 to 8, which would turn the answer from true to false. By the
  // second round the advice count is already 8 and goes to 9, so the answer stays false, yet the
  // fingerprint must still become stale.
  for (const auto& counter : counters) {
    SCOPED_TRACE(counter.text);
    Expression reading(&context);
    reading.Text(counter.text).Coerce("boolean");
    reading.Values(fingerprint);
    ++*counter.other;
    ExpectUnchanged(reading, fingerprint, &context, true);
    ++*counter.read;
    ExpectUnchanged(reading, fingerprint, &context, false);
  }
}

// The first question shows that the fingerprint is good, so the refusals after it come from the
// altered words, the other text or the volatile word alone.
TEST(EngineFingerprint, UnknownForeignAndVolatileFingerprintsAreNeverUnchanged) {
  Expression expression;
  expression.Text("1 = 1").Coerce("boolean");
  InspectionFingerprint fingerprint;
  expression.Values(fingerprint);
  ExpectUnchanged(expression, fingerprint, nullptr, true);

  InspectionFingerprint other = fingerprint;
  // One flipped bit is enough: a fingerprint near a known one is still unknown.
  other.m_words[3] ^= 1;
  InspectionFingerprint invented;
  invented.m_words[0] = 5;
  invented.m_words[1] = 6;
  for (const InspectionFingerprint& unknown : {InspectionFingerprint(), InspectionFingerprint::Zero(), other, invented})
    ExpectUnchanged(expression, unknown, nullptr, false);
  EXPECT_FALSE(EngineLibrary::Main().FingerprintSeemsUnchanged(nullptr, nullptr));

  // Another text on a handle does not take over this text's fingerprint.
  Expression another;
  another.Text("2 = 2").Coerce("boolean");
  EXPECT_FALSE(another.SeemsUnchanged(fingerprint));

  Expression busy;
  busy.Text("busy 0").Coerce("boolean");
  InspectionFingerprint volatileOne;
  busy.Values(volatileOne);
  // A volatile evaluation does get a fingerprint that is not empty. It differs from a pure one
  // only in that it is not reported as unchanged, even straight after the evaluation.
  EXPECT_FALSE(volatileOne.IsEmpty());
  ExpectUnchanged(busy, volatileOne, nullptr, false);
}

TEST(EngineFingerprint, EqualEvaluationsShareOneEntryAndTheOldestGoFirst) {
  Expression first;
  first.Text("\"first\" = \"first\"").Coerce("boolean");
  InspectionFingerprint oldest;
  first.Values(oldest);
  InspectionFingerprint again;
  first.Values(again);
  EXPECT_EQ(again, oldest);

  // Every number gives a different text, so 33000 distinct evaluations follow the first one and
  // push it out. Repeating one text would not do, because equal evaluations share an entry.
  for (int i = 0; i < 33000; ++i) {
    Expression expression;
    expression.Text(std::to_string(i) + " = " + std::to_string(i)).Coerce("boolean");
    InspectionFingerprint fingerprint;
    expression.Values(fingerprint);
  }
  // Nothing that "first" reads has changed, so false can only mean that its entry is gone. Callers
  // have to take that as a reason to evaluate again.
  EXPECT_FALSE(first.SeemsUnchanged(oldest));
}

// Returns the rest of each line that starts with the prefix, in file order and with its %XX
// escapes turned back into bytes. An empty prefix matches every line, which the last check of the
// test uses for counting.
std::vector<std::string> LogLines(const std::string& path, const std::string& prefix) {
  std::ifstream file(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) {
    if (line.rfind(prefix, 0) != 0) continue;
    std::string bytes;
    for (std::size_t i = prefix.size(); i < line.size(); ++i) {
      // Two more characters have to follow the percent sign; a shorter tail is kept as it stands.
      if (line[i] == '%' && i + 2 < line.size()) {
        bytes += static_cast<char>(std::stoi(line.substr(i + 1, 2), nullptr, 16));
        // Skips the two digits; the loop's own increment then passes the percent sign.
        i += 2;
      } else {
        bytes += line[i];
      }
    }
    lines.push_back(bytes);
  }
  return lines;
}

TEST(EngineFingerprint, TheTestLogHoldsEveryEndedTextAndEveryFingerprintQuestion) {
  TempDir folder;
  const std::string log = folder.File("engine.log");
  ASSERT_EQ(::setenv("KLD_ENGINE_TEST_LOG", log.c_str(), 1), 0);
  std::string allBytes;
  for (int c = 0; c < 256; ++c) allBytes += static_cast<char>(c);
  // The second text holds a literal %25 and a line break, the third every byte value including
  // NUL. They come back equal only if the log escapes the percent sign itself as well as the line
  // breaks.
  const std::vector<std::string> texts = {"1 = 1", "\"a%25b\"\n= \"x\"", allBytes, "", "(c1)and(c2)"};
  for (const std::string& text : texts) {
    Expression expression;
    try {
      expression.Text(text);
    } catch (const std::exception&) {
      // Unparsable texts are ended (and logged) all the same.
    }
  }
  InspectionFingerprint fingerprint;
  // The empty fingerprint is asked about twice, and two lines are expected: equal questions are
  // not merged in the log.
  EngineLibrary::Main().FingerprintSeemsUnchanged(&fingerprint, nullptr);
  EngineLibrary::Main().FingerprintSeemsUnchanged(&fingerprint, nullptr);
  ::unsetenv("KLD_ENGINE_TEST_LOG");
  EXPECT_EQ(LogLines(log, "ended "), texts);
  EXPECT_EQ(LogLines(log, "fingerprint "), (std::vector<std::string>{"0", "0"}));
  EXPECT_EQ(LogLines(log, "").size(), texts.size() + 2);  // one line each, whatever the bytes
}

}  // namespace
}  // namespace enginetest
