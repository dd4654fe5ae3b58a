// The single way out of the program: one answer line on standard output,
// then the exit status, for the answers the frame makes itself.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "TestSupport.h"
#include "UIFrame.h"

namespace {

// Runs the statement in a child whose standard output goes to the file.
#define EXPECT_ANSWER_FILE(statement, path, status)                     \
  EXPECT_EXIT(                                                          \
      {                                                                 \
        int out = open((path).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600); \
        dup2(out, 1);                                                   \
        statement;                                                      \
      },                                                                \
      testing::ExitedWithCode(status), "")

class ExitAnswers : public testing::Test {
protected:
  // The answer file is made by the parent; the "fast" style forks, so the
  // child writes where the parent reads. The child inherits the last
  // translated text of whatever test ran before in this process: start
  // each case as the program starts, with none.
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "fast");
    gLastTranslatedText = nullptr;
  }
  std::string Answer() const { return testsupport::ReadFile(m_path); }

  testsupport::TempDir m_dir;
  std::string m_path = m_dir.File("answer");
};

TEST_F(ExitAnswers, TranslationErrorBeforeAnyTextEndsWithTheCode) {
  EXPECT_ANSWER_FILE(TranslationErrorExitCleanup(kTranslationOverrideError), m_path, 255);
  EXPECT_EQ(Answer(), "TranslationError: 2 \n");
}

TEST_F(ExitAnswers, TranslationErrorNamesTheLastTextOnOneBoundedLine) {
  EXPECT_ANSWER_FILE(
      {
        gLastTranslatedText = "Remind Again";
        TranslationErrorExitCleanup(kTranslationOtherError);
      },
      m_path, 255);
  EXPECT_EQ(Answer(), "TranslationError: 3 Remind Again\n");

  static std::string longText = "first line\nsecond line";
  EXPECT_ANSWER_FILE(
      {
        gLastTranslatedText = longText.c_str();
        TranslationErrorExitCleanup(kTranslationEncodingError);
      },
      m_path, 255);
  EXPECT_EQ(Answer(), "TranslationError: 1 first line\n");

  static std::string hugeText(5000, 'x');
  EXPECT_ANSWER_FILE(
      {
        gLastTranslatedText = hugeText.c_str();
        TranslationErrorExitCleanup(kTranslationOtherError);
      },
      m_path, 255);
  EXPECT_EQ(Answer().size(), 2048u);
}

TEST_F(ExitAnswers, ToolkitMessagesAreCutToTheirBuffer) {
  static std::string message(4000, 'm');
  EXPECT_ANSWER_FILE(Xt_ErrorHandler(const_cast<char*>(message.c_str())), m_path, 255);
  std::string answer = Answer();
  EXPECT_EQ(answer.size(), 2048u);
  EXPECT_EQ(answer.rfind("XtError: mmm", 0), 0u);
  EXPECT_EQ(answer.back(), '\n');
}

TEST_F(ExitAnswers, UserAnswersExitWithZero) {
  EXPECT_ANSWER_FILE(ExitCleanup(0, "CLOSED"), m_path, 0);
  EXPECT_EQ(Answer(), "CLOSED\n");
}

// An error raised while the process is already on its way out (as one from
// letting go of the toolkit) comes back to ExitCleanup: it adds no line and
// leaves the status of the answer already given.
void LateError() { ExitCleanup(-1, "XError: late"); }

TEST_F(ExitAnswers, AnErrorOnTheWayOutKeepsTheFirstAnswerAndItsStatus) {
  EXPECT_ANSWER_FILE(
      {
        std::atexit(LateError);
        ExitCleanup(0, "OK");
      },
      m_path, 0);
  EXPECT_EQ(Answer(), "OK\n");
}

}  // namespace
