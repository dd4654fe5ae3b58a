// evaluateFile with the stand-in engine: what the error and evaluate flags
// keep, the answer file's CR LF line ends, the progress callback; and the
// temporary files of the window front end.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string>

#include "FileErrors.h"
#include "InspectorLibraryList.h"
#include "QUERIOOptionsManager.h"
#include "QuestionTool.h"
#include "QuestionFiles.h"
#include "Questioner.h"
#include "RawInspectorEvaluator.h"
#include "StoragePath.h"
#include "TestSupport.h"

namespace {

class EvaluateFileTest : public ::testing::Test {
protected:
  // The folder is allocated once and never deleted, because the settings variable and the storage
  // location refer to it for the rest of the process. The settings file holds a section without
  // values.
  static void SetUpTestSuite() {
    static testsupport::TempDir* storage = new testsupport::TempDir;
    testsupport::WriteFile(storage->File("client.ini"), "[Software\\Klonda\\CorvaneClient\\GlobalOptions]\n");
    ::setenv("KLDClientConfigPath", storage->File("client.ini").c_str(), 1);
    StoragePath::SetStorageLocation(FileLocation(storage->Path().c_str()));
    // The entry point is null until the engine is loaded, so a repeated run of the suite does not
    // load it again.
    if (!RawInspectorEvaluator::Create_New_Inspector_Expression) {
      ASSERT_TRUE(RawInspectorEvaluator::LoadEngine(FileLocation(KLD_ENGINE_FILE), Stringy("libEngine.so")));
    }
  }

  // Returns the raw answer bytes, CR LF included. EXPECT_TRUE is used since a fatal assertion
  // cannot return from a function with a result.
  std::string Evaluate(const std::string& questions, bool errors, bool timing, bool evaluate) {
    testsupport::WriteFile(m_folder.File("q"), questions);
    EXPECT_TRUE(evaluateFile(m_folder.File("q").c_str(), m_folder.File("a").c_str(), errors, timing, evaluate,
                             nullptr, nullptr, QUERIOSettingsManager::GetSettingData,
                             QUERIOSettingsManager::GetNextSettingData));
    return testsupport::ReadFile(m_folder.File("a"));
  }

  // Googletest builds a new fixture for each test, so no answer file is left over from another
  // one.
  testsupport::TempDir m_folder;
};

TEST_F(EvaluateFileTest, WhatTheFlagsKeep) {
  // The old A and T lines must vanish in every row, even with evaluation off, and "Subject: x"
  // loses the blank after its colon. "Q: 2" has no error and ends only when "A: old" starts.
  const std::string input =
      "Subject: x\n"
      "Q: (1\n"                                        // fails while parsing
      "Q: (\"v\"; (error \"late\") as string)\n"      // fails after a value
      "Q: 2\n"
      "A: old\n"
      "T: 7\n";
  struct Row {
    bool errors;
    bool evaluate;
    const char* expected;
  } rows[] = {
      {true, true,
       "Subject:x\r\nQ: (1\r\nE: This expression could not be parsed.\r\n\r\n"
       "Q: (\"v\"; (error \"late\") as string)\r\nA: v\r\nE: User-defined error: late\r\n\r\n"
       "Q: 2\r\nA: 2\r\n\r\n"},
      // Errors off: an early failure leaves its question alone, a late one
      // keeps its value and the empty line.
      {false, true,
       "Subject:x\r\nQ: (1\r\n"
       "Q: (\"v\"; (error \"late\") as string)\r\nA: v\r\n\r\n"
       "Q: 2\r\nA: 2\r\n\r\n"},
      {true, false, "Subject:x\r\nQ: (1\r\nQ: (\"v\"; (error \"late\") as string)\r\nQ: 2\r\n"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(Evaluate(input, row.errors, false, row.evaluate), row.expected) << row.errors << row.evaluate;
}

// The second question fails while parsing, which returns before the timing step, so only one T
// line is expected. Its number differs from run to run and is masked before comparing.
TEST_F(EvaluateFileTest, TimingLinesFollowTheAnswers) {
  const std::string answers = Evaluate("Q: 1\nQ: (2\n", true, true, true);
  const std::string masked = testsupport::RunPython(
      "import re, sys\nsys.stdout.write(re.sub(r'T: [0-9]+', 'T: #', sys.stdin.read()))", answers);
  EXPECT_EQ(masked, "Q: 1\r\nA: 1\r\nT: #\r\n\r\nQ: (2\r\nE: This expression could not be parsed.\r\n\r\n");
}

TEST_F(EvaluateFileTest, ProgressCanCancelBeforeAndBetweenChunks) {
  // 3000 blanks, a line feed and the five bytes of the question line make 3006 bytes, read as
  // three chunks of 1024 or less. The question lies in the third, which neither run reaches, so
  // null getters do here.
  testsupport::WriteFile(m_folder.File("q"), std::string(3000, ' ') + "\nQ: 1\n");
  struct Calls {
    int count = 0;
    int cancelAt;
    std::uint64_t lastTotal = 0;
  };
  // It captures nothing and so converts to the plain function pointer; its state comes through
  // context. Returning true on call number cancelAt cancels.
  auto progress = [](void* context, const char*, int, std::uint64_t, std::uint64_t total) {
    Calls& calls = *static_cast<Calls*>(context);
    calls.lastTotal = total;
    return ++calls.count == calls.cancelAt;
  };
  Calls first{0, 1};
  EXPECT_FALSE(evaluateFile(m_folder.File("q").c_str(), m_folder.File("a").c_str(), true, false, true, progress,
                            &first, nullptr, nullptr));
  // Must be checked before the second run, which does create the file.
  EXPECT_NE(::access(m_folder.File("a").c_str(), F_OK), 0) << "no answer file when cancelled at once";
  EXPECT_EQ(first.lastTotal, 3006u);
  // Call 1 is the start, call 2 follows the first chunk and call 3 the second, where it cancels. A
  // count of 3 shows that no call came after that.
  Calls later{0, 3};
  EXPECT_FALSE(evaluateFile(m_folder.File("q").c_str(), m_folder.File("a").c_str(), true, false, true, progress,
                            &later, nullptr, nullptr));
  EXPECT_EQ(later.count, 3);
}

// evaluateFile catches nothing itself, so the error from the question file reaches the caller.
TEST_F(EvaluateFileTest, AMissingQuestionFileThrows) {
  EXPECT_THROW(evaluateFile(m_folder.File("none").c_str(), m_folder.File("a").c_str(), true, false, true, nullptr,
                            nullptr, nullptr, nullptr),
               FileIOError);
}

// The caller's static_cast to a base class moves the pointer to that base's part before it becomes
// a void pointer; the distance from the object's start is thus the group's place in bytes.
std::ptrdiff_t OffsetOf(const EvalContext& context, const void* group) {
  return static_cast<const char*>(group) - reinterpret_cast<const char*>(&context);
}

TEST_F(EvaluateFileTest, TheContextsWordsSitInTheEnginesOrderAndAreFilled) {
  EvalContext context;
  BuildEvalContext(context, QUERIOSettingsManager::GetSettingData, QUERIOSettingsManager::GetNextSettingData);
  // The differences give the group sizes: storage words fill 1 to 9, site words 10 to 14, process
  // words 15 to 21. Adding, removing or reordering a base or a word in EvalContext shifts the
  // groups behind it.
  const std::ptrdiff_t word = sizeof(void*);
  EXPECT_EQ(OffsetOf(context, static_cast<const InspectorStorageWords*>(&context)), 1 * word);
  EXPECT_EQ(OffsetOf(context, static_cast<const InspectorSiteWords*>(&context)), 10 * word);
  EXPECT_EQ(OffsetOf(context, static_cast<const InspectorProcessWords*>(&context)), 15 * word);
  EXPECT_EQ(OffsetOf(context, static_cast<const InspectorLibraryWords*>(&context)), 22 * word);
  EXPECT_EQ(OffsetOf(context, static_cast<const InspectorSettingWords*>(&context)), 24 * word);
  EXPECT_EQ(OffsetOf(context, static_cast<const InspectorHostWords*>(&context)), 26 * word);
  // Of the 26, the tools leave only the group lookup null.
  void* const* words = reinterpret_cast<void* const*>(&context) + 1;
  // The index starts after word 0, so i == 12 is word 13 of the context, the fourth of the site
  // words.
  for (int i = 0; i < 26; ++i) EXPECT_EQ(words[i] == nullptr, i == 12) << "word " << i;
}

TEST(QuestionFiles, TemporaryFilesAreNewPrivateAndInTmpdir) {
  testsupport::TempDir folder;
  const char* saved = std::getenv("TMPDIR");
  // Copied because setenv may invalidate the pointer from getenv; afterwards saved only tells
  // whether the variable was set.
  const std::string old = saved ? saved : "";
  ::setenv("TMPDIR", folder.Path().c_str(), 1);
  std::string first;
  std::string second;
  ASSERT_TRUE(MakeTemporaryFile(first));
  ASSERT_TRUE(MakeTemporaryFile(second));
  ::setenv("TMPDIR", folder.File("missing").c_str(), 1);
  std::string none;
  // A TMPDIR that does not exist must fail, not fall back to the system's folder.
  EXPECT_FALSE(MakeTemporaryFile(none));
  if (saved)
    ::setenv("TMPDIR", old.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
  EXPECT_NE(first, second);
  // rfind with position 0 matches only at the start, so this is a prefix test.
  EXPECT_EQ(first.rfind(folder.Path() + "/querio", 0), 0u) << first;
  struct stat status;
  ASSERT_EQ(::stat(first.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_EQ(status.st_size, 0);
}

TEST(QuestionFiles, SaveTextFailsOnAFullDiskAndNeverFollowsALink) {
  // /dev/full opens normally but fails writes with "no space left", so this exercises the write
  // error, not the open.
  EXPECT_FALSE(SaveText("/dev/full", "Q: now"));
  testsupport::TempDir folder;
  testsupport::WriteFile(folder.File("victim"), "keep");
  ASSERT_EQ(::symlink(folder.File("victim").c_str(), folder.File("link").c_str()), 0);
  EXPECT_FALSE(SaveText(folder.File("link").c_str(), "overwritten"));
  // The old content proves that the file behind the link was not even emptied before SaveText gave
  // up.
  EXPECT_EQ(testsupport::ReadFile(folder.File("victim")), "keep");
  EXPECT_FALSE(SaveText(folder.File("victim").c_str(), nullptr));
  ASSERT_TRUE(SaveText(folder.File("victim").c_str(), "Q: 1\r\n"));
  std::string text;
  ASSERT_TRUE(LoadText(folder.File("victim").c_str(), text));
  // Saved with CR LF and read back with LF alone, since LoadText drops carriage returns.
  EXPECT_EQ(text, "Q: 1\n");
  EXPECT_FALSE(LoadText(folder.File("none").c_str(), text));
}

}  // namespace
