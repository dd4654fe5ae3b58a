// The answers of an older-kind analysis beside its last reported answers.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "AnalysisProcessor.h"
#include "ContentFileFixture.h"
#include "RawInspectorEvaluator.h"
#include "TestSupport.h"

namespace {

void BindEngine() {
  static const bool bound = RawInspectorEvaluator::LoadEngine(FileLocation(KLD_ENGINE_FILE), Stringy("libEngine.so"));
  ASSERT_TRUE(bound);
}

// Keeps a missing file (nullopt) apart from an empty one (empty string), because the rows expect
// different outcomes for the two.
std::optional<std::string> Contents(const std::string& path) {
  if (testsupport::RunCommand("test -f '" + path + "'").status != 0) return std::nullopt;
  return testsupport::ReadFile(path);
}

void Feed(LineReceiver& receiver, const std::string& lines) {
  receiver.Start(0);
  std::size_t start = 0;
  while (start < lines.size()) {
    // Every line, the last one too, has to end with \n: without it find gives npos, start wraps to
    // 0 and the loop never ends.
    const std::size_t end = lines.find('\n', start);
    receiver.Receive(ConstData(lines.data() + start, end - start));
    receiver.ReceiveLineBreak({0, 1});
    start = end + 1;
  }
  receiver.ReceiveEnd(0);
}

TEST(AnalysisProcessor, SavesOnlyResultsThatDifferFromTheReportedOnes) {
  BindEngine();
  struct Row {
    const char* name;
    std::string questions;           // lines, each ending with \n
    std::optional<std::string> qid;  // the reported answers before
    bool saved;
    std::optional<std::string> qtp;  // after the processor is gone
  };
  // With nothing asked, an absent .qid saves nothing, while an empty one still leads to an empty
  // .qtp. A list answer gives a bare 2m line, then one line per item.
  const Row rows[] = {
      {"nothing asked, nothing reported", "", std::nullopt, false, std::nullopt},
      {"nothing asked, old answers to clear", "", std::string("1: 2\r\n"), true, std::string()},
      {"nothing asked, empty answers reported", "", std::string(), true, std::string()},
      {"first answers", "q1: 1+1\nq2: (\"a\"; \"b\")\n", std::nullopt, true,
       std::string("1: 2\r\n2m: \r\n2m: a\r\n2m: b\r\n")},
      {"the same answers", "q1: 1+1\n", std::string("1: 2\r\n"), false, std::nullopt},
      {"one byte more", "q1: 1+1\n", std::string("1: 2\r\n\r\n"), true, std::string("1: 2\r\n")},
      {"another value", "q1: 1+2\n", std::string("1: 2\r\n"), true, std::string("1: 3\r\n")},
      {"lines that are not questions", "x: 1\n\nq7: 7\n", std::nullopt, true, std::string("7: 7\r\n")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    sitestest::TestSite site("actions", "http://relay.example/actions");
    const std::string local = site.Get().GetLocalFolder().FullPathName();
    const std::string qid = local + "/__41.qid", qtp = local + "/__41.qtp";
    if (row.qid) testsupport::WriteFile(qid, *row.qid);
    {
      AnalysisProcessor processor(41, &site.Get(), nullptr);
      Feed(processor.GetLineReceiver(), row.questions);
      EXPECT_EQ(processor.SaveDifferentResults(), row.saved);
    }
    EXPECT_EQ(Contents(qtp), row.qtp);
    EXPECT_EQ(Contents(qid), row.qid);
  }
}

TEST(AnalysisProcessor, AnswersLongerThanTheMemoryAreComparedFromTheFile) {
  BindEngine();
  sitestest::TestSite site("actions", "http://relay.example/actions");
  const std::string local = site.Get().GetLocalFolder().FullPathName();
  std::string questions, answers;
  for (int i = 1; i <= 900; ++i) {
    questions += "q" + std::to_string(i) + ": " + std::to_string(i) + "\n";
    answers += std::to_string(i) + ": " + std::to_string(i) + "\r\n";
  }
  // The 900 lines come to 8784 bytes (9 of 6, 90 of 8, 801 of 10), which has to exceed the memory
  // size for this test to mean anything.
  ASSERT_GT(answers.size(), AnalysisProcessor::kMemorySize);
  testsupport::WriteFile(local + "/__5.qid", answers);
  {
    AnalysisProcessor processor(5, &site.Get(), nullptr);
    Feed(processor.GetLineReceiver(), questions);
    EXPECT_FALSE(processor.SaveDifferentResults());
  }
  EXPECT_EQ(Contents(local + "/__5.qtp"), std::nullopt);
  // The length stays the same and only the last byte differs, so the comparison has to run to the
  // very end to notice.
  answers.back() = 'x';
  testsupport::WriteFile(local + "/__5.qid", answers);
  {
    AnalysisProcessor processor(5, &site.Get(), nullptr);
    Feed(processor.GetLineReceiver(), questions);
    EXPECT_TRUE(processor.SaveDifferentResults());
  }
  // Puts the true ending back, since the .qtp must hold the fresh answers and not the altered
  // reported text.
  answers.back() = '\n';
  EXPECT_EQ(Contents(local + "/__5.qtp"), answers);
}

}  // namespace
