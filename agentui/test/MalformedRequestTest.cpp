// Every malformed request gets its exact error answer and exit status 255
// without any display: the program runs with no DISPLAY at all, so an
// attempt to open one would answer with a toolkit error instead.
//
// Each case is a pair of files in data/malformed: NAME.request, the bytes
// on standard input, and NAME.answer, the exact standard output.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "UIProcess.h"

namespace {

struct Case {
  std::string name;
  std::string request;
  std::string answer;
};

std::vector<Case> LoadCases() {
  std::vector<Case> cases;
  std::filesystem::path folder = std::filesystem::path(KLD_TEST_DATA_DIR) / "malformed";
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".request") continue;
    std::filesystem::path answer = entry.path();
    answer.replace_extension(".answer");
    cases.push_back({entry.path().stem().string(), testsupport::ReadFile(entry.path().string()),
                     testsupport::ReadFile(answer.string())});
  }
  std::sort(cases.begin(), cases.end(), [](const Case& a, const Case& b) { return a.name < b.name; });
  return cases;
}

TEST(MalformedRequest, EveryCaseAnswersItsErrorWithoutADisplay) {
  std::vector<Case> cases = LoadCases();
  ASSERT_GE(cases.size(), 90u);
  // Every answer is followed by the program's two-second pause, so the
  // cases run side by side.
  std::vector<std::unique_ptr<UIProcess>> runs;
  for (const Case& c : cases) runs.push_back(std::make_unique<UIProcess>(c.request, ""));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    ASSERT_TRUE(runs[i]->Started());
    ASSERT_TRUE(runs[i]->WaitForExit(20000)) << "still running";
    EXPECT_EQ(runs[i]->Output(), cases[i].answer);
    EXPECT_EQ(runs[i]->ExitStatus(), 255);
    EXPECT_EQ(runs[i]->Errors(), "");
  }
}

}  // namespace
