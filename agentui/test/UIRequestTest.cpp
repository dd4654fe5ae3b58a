// The request reader on well-formed requests: flags, texts, defaults and
// what it leaves unread.
#include "UIRequest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "DialogTexts.h"
#include "ReplayRequest.h"
#include "RequestText.h"
#include "TestSupport.h"
#include "UIProtocol.h"

using requesttext::Item;
using requesttext::Number;
using requesttext::Text;

namespace {

// Takes the length from the string, so zero bytes inside a request reach the reader. The result is
// null for an accepted request, otherwise the error text.
const char* Read(const std::string& bytes, UIRequest& request) {
  return ReplayRequest(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), request);
}

// The three texts an ACTIONUI request ends with in these tests; the lines that go with AUTO or
// REMIND are put in front of them.
std::string ActionUIBody() { return Text("BUTTONTEXT", "Run") + Text("TITLE", "Title") + Text("MESSAGE", "Message"); }

TEST(UIRequest, ProgressTakesTitleMessageAndIgnoresWhatFollows) {
  UIRequest request;
  std::string bytes = "UI 1.2 and more\nPROGRESS\n" + Text("TITLE", "Installing") +
                      Text("MESSAGE", "Line one\nLine two\r\n") + "IMAGEPATH:5\n/a/b\n";
  ASSERT_EQ(Read(bytes, request), nullptr);
  EXPECT_EQ(request.m_command, UICommand::Progress);
  EXPECT_EQ(request.m_title, "Installing");
  // The count decides where a text stops, whatever its line ends.
  EXPECT_EQ(request.m_message, "Line one\nLine two\r\n");
  EXPECT_FALSE(request.m_xlate);
}

TEST(UIRequest, ActionUIFlagsRepeatInAnyOrder) {
  UIRequest request;
  std::string bytes = "UI 1.2\nACTIONUI:CANCEL:AUTO:CANCEL\n" + Number("AUTOTIME", 30) +
                      Text("AUTOMESSAGE", "Starting in ") + ActionUIBody();
  ASSERT_EQ(Read(bytes, request), nullptr);
  EXPECT_EQ(request.m_command, UICommand::ActionUI);
  EXPECT_TRUE(request.m_cancel);
  EXPECT_TRUE(request.m_auto);
  EXPECT_FALSE(request.m_preview);
  EXPECT_FALSE(request.m_remind);
  EXPECT_EQ(request.m_autoTime, 30);
  EXPECT_EQ(request.m_autoMessage, "Starting in ");
  EXPECT_EQ(request.m_buttonText, "Run");
  EXPECT_EQ(request.m_remindAllowance, 0u);
}

TEST(UIRequest, ShortLinesAreSkippedAnywhere) {
  UIRequest request;
  // Lines left with fewer than two characters after stripping are passed over: "x", a blank, a
  // tab, and the empty rest of the line after "Title". The request stops right after "abc", so the
  // last text needs no line end.
  std::string bytes = "\nx\nUI 1.2\n \nPROGRESS\n\t\ny\nTITLE:5\nTitle\n\n\nz\nMESSAGE:3\nabc";
  ASSERT_EQ(Read(bytes, request), nullptr);
  EXPECT_EQ(request.m_title, "Title");
  EXPECT_EQ(request.m_message, "abc");
}

TEST(UIRequest, NumbersConvertAsScanfDoes) {
  UIRequest request;
  // Blanks and a sign before the number, anything after it, a CR at the end.
  std::string bytes = "UI 1.2\nACTIONUI:AUTO\nAUTOTIME: +12 seconds\r\nAUTOMESSAGE:\t2\r\nabBUTTONTEXT:3\nRun\n" +
                      Text("TITLE", "t") + Text("MESSAGE", "m");
  ASSERT_EQ(Read(bytes, request), nullptr);
  EXPECT_EQ(request.m_autoTime, 12);
  // AUTOMESSAGE announces 2 bytes, so "ab" is taken and BUTTONTEXT is read from the very next
  // byte; no line end is needed between a text and the next key.
  EXPECT_EQ(request.m_autoMessage, "ab");
  EXPECT_EQ(request.m_buttonText, "Run");
}

TEST(UIRequest, NumbersOutside32BitsSaturate) {
  struct Row {
    const char* line;
    int autoTime;
  };
  // 2147483648 is one past the largest int and must come out as 2147483647, neither wrapped to a
  // negative number nor refused. The last row has many digits but a small value, so the length of
  // the number must not decide.
  const Row rows[] = {
      {"AUTOTIME:99999999999", 2147483647},
      {"AUTOTIME:2147483648", 2147483647},
      {"AUTOTIME:99999999999999999999999999", 2147483647},
      {"AUTOTIME:2147483647", 2147483647},
      {"AUTOTIME:000000000000000000042", 42},
  };
  for (const Row& row : rows) {
    UIRequest request;
    std::string bytes = std::string("UI 1.2\nACTIONUI:AUTO\n") + row.line + "\n" + Text("AUTOMESSAGE", "In ") +
                        ActionUIBody();
    ASSERT_EQ(Read(bytes, request), nullptr) << row.line;
    EXPECT_EQ(request.m_autoTime, row.autoTime) << row.line;
  }
}

// The kinds of the items are counted apart, so the message names the kind
// the items hold.
TEST(UIRequest, RemindMessageNamesTheKindTheItemsHold) {
  struct Row {
    std::vector<std::string> kinds;
    const char* message;
  };
  // A restart outranks a shutdown when both are present: NONE, RESTART, SHUTDOWN makes 3 actions
  // with one of each kind, and the text names RESTART. A single action gets a sentence of its own
  // without a number.
  const Row rows[] = {
      {{":SHUTDOWN", ":SHUTDOWN"}, "There are currently 2 pending actions,\n including a SHUTDOWN action."},
      {{":NONE", ":SHUTDOWN", ":NONE"}, "There are currently 3 pending actions,\n including a SHUTDOWN action."},
      {{":RESTART", ":NONE"}, "There are currently 2 pending actions,\n including a RESTART action."},
      {{":NONE", ":RESTART", ":SHUTDOWN"}, "There are currently 3 pending actions,\n including a RESTART action."},
      {{":NONE", ":NONE"}, "There are currently 2 pending actions."},
      {{":SHUTDOWN"}, "There is currently a pending shutdown action."},
      {{":RESTART"}, "There is currently a pending restart action."},
  };
  for (const Row& row : rows) {
    std::string bytes = "UI 1.2\nREMIND\n" + Number("REMINDTIME", 0) + Text("TITLE", "Pending") +
                        Number("ACTIONCOUNT", static_cast<long long>(row.kinds.size()));
    for (std::size_t i = 0; i < row.kinds.size(); ++i) bytes += Item(row.kinds[i], static_cast<long long>(i + 1), 900);
    UIRequest request;
    ASSERT_EQ(Read(bytes, request), nullptr) << row.message;
    EXPECT_EQ(ReminderMessage(request.m_actionCount, request.m_restartCount, request.m_shutdownCount, false),
              row.message);
  }
}

// One ACTIONUI:REMIND case. The first two values are sent, and are signed so that negative ones
// can be tried; the last two are the expected results.
struct RemindTimes {
  long long remindTime;
  long long maxRemindTime;
  std::uint32_t preselect;
  std::uint32_t allowance;
};

// GoogleTest finds this function by its name and argument type, and prints a failing case with it
// instead of the raw bytes of the struct.
void PrintTo(const RemindTimes& times, std::ostream* out) {
  *out << "REMINDTIME " << times.remindTime << ", MAXREMINDTIME " << times.maxRemindTime;
}

class ActionUIRemindDefaults : public testing::TestWithParam<RemindTimes> {};

TEST_P(ActionUIRemindDefaults, Apply) {
  const RemindTimes& times = GetParam();
  UIRequest request;
  std::string bytes = "UI 1.2\nACTIONUI:REMIND\n" + Number("REMINDTIME", times.remindTime) +
                      Number("MAXREMINDTIME", times.maxRemindTime) + ActionUIBody();
  ASSERT_EQ(Read(bytes, request), nullptr);
  EXPECT_EQ(request.m_remindTime, times.preselect);
  EXPECT_EQ(request.m_remindAllowance, times.allowance);
}

// A maximum of zero or less becomes 3600. The preselected time is treated alike and then cut to
// the maximum: 7200 with 600 gives 600, and 7200 with -1 gives 3600, because the maximum has
// become 3600.
INSTANTIATE_TEST_SUITE_P(Table, ActionUIRemindDefaults,
                         testing::Values(RemindTimes{600, 7200, 600, 7200}, RemindTimes{0, 0, 3600, 3600},
                                         RemindTimes{-5, 7200, 3600, 7200}, RemindTimes{7200, 600, 600, 600},
                                         RemindTimes{7200, -1, 3600, 3600}, RemindTimes{1, 1, 1, 1}),
                         [](const testing::TestParamInfo<RemindTimes>& info) {
                           // A test name cannot hold a minus sign, so it is spelled out: -5 with
                           // 7200 gives remindminus5_max7200. Names must be unique, so two rows
                           // with the same pair of times would clash.
                           auto name = [](long long value) {
                             return value < 0 ? "minus" + std::to_string(-value) : std::to_string(value);
                           };
                           return "remind" + name(info.param.remindTime) + "_max" + name(info.param.maxRemindTime);
                         });

TEST(UIRequest, RemindCountsKindsAndTakesTheSmallestPostponement) {
  UIRequest request;
  // The last number of an item is its postponement. Of 900, -1, 300 and 901 the result is 300,
  // since -1 counts as the largest unsigned value and not as the smallest.
  std::string bytes = "UI 1.2\nREMIND:AUTO:XLATE\n" + Number("AUTOTIME", 10) + Number("REMINDTIME", 0) +
                      Text("TITLE", "Pending") + Number("ACTIONCOUNT", 4) + Item(":RESTART:PREVIEW", 1, 900) +
                      Item(":NONE:CANCEL:PREVIEW:CANCEL", 2, -1) + Item(":SHUTDOWN", 3, 300) + Item(":NONE", 4, 901);
  ASSERT_EQ(Read(bytes, request), nullptr);
  EXPECT_EQ(request.m_command, UICommand::Remind);
  EXPECT_TRUE(request.m_auto);
  EXPECT_TRUE(request.m_xlate);
  EXPECT_EQ(request.m_autoTime, 10);
  // The 0 that was sent becomes 3600 and, unlike with ACTIONUI:REMIND, is not cut to the
  // allowance, which is 300 here.
  EXPECT_EQ(request.m_remindTime, 3600u);
  EXPECT_EQ(request.m_title, "Pending");
  EXPECT_EQ(request.m_actionCount, 4u);
  EXPECT_EQ(request.m_restartCount, 1u);
  EXPECT_EQ(request.m_shutdownCount, 1u);
  EXPECT_EQ(request.m_remindAllowance, 300u);
  // ":XLATE" and no further line: no translation file, and no error.
  EXPECT_FALSE(request.m_hasTranslationPath);
}

TEST(UIRequest, RemindPostponementOfMinusOneIsTheLargest) {
  UIRequest request;
  // The time -5 is stored as 4294967296 - 5 = 4294967291, where ACTIONUI:REMIND would put 3600 in
  // its place. With -1 in both items there is no smaller postponement, so the allowance is
  // 4294967295.
  std::string bytes = "UI 1.2\nREMIND\n" + Number("REMINDTIME", -5) + Text("TITLE", "Pending") +
                      Number("ACTIONCOUNT", 2) + Item(":NONE", 1, -1) + Item(":NONE", 2, -1);
  ASSERT_EQ(Read(bytes, request), nullptr);
  EXPECT_EQ(request.m_remindAllowance, 4294967295u);
  // Kept and compared as unsigned.
  EXPECT_EQ(request.m_remindTime, 4294967291u);
}

TEST(UIRequest, TranslationPathIsOptional) {
  // Of these tails, only the XLATEPATH line with a positive count yields a path. A count of 0 or
  // -2, another key, or the end of the request leaves the path empty, yet m_xlate stays set and no
  // error is returned.
  struct Row {
    std::string tail;
    bool hasPath;
    std::string path;
  } rows[] = {
      {Text("XLATEPATH", "/tmp/t.txt"), true, "/tmp/t.txt"},
      {"", false, ""},
      {"XLATEPATH:0\n", false, ""},
      {"XLATEPATH:-2\n", false, ""},
      {Text("IMAGEPATH", "/x.ico"), false, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.tail);
    UIRequest request;
    std::string bytes = "UI 1.2\nPROGRESS:XLATE\n" + Text("TITLE", "t") + Text("MESSAGE", "m") + row.tail;
    ASSERT_EQ(Read(bytes, request), nullptr);
    EXPECT_TRUE(request.m_xlate);
    EXPECT_EQ(request.m_hasTranslationPath, row.hasPath);
    EXPECT_EQ(request.m_translationPath, row.path);
  }
}

TEST(UIRequest, TextsMayHoldAnyBytes) {
  UIRequest request;
  // The length 5 is given because the constructor would otherwise stop at the zero byte and keep
  // only "a".
  std::string title("a\0b\xff\n", 5);
  ASSERT_EQ(Read("UI 1.2\nPROGRESS\n" + Text("TITLE", title) + Text("MESSAGE", "m"), request), nullptr);
  EXPECT_EQ(request.m_title, title);
}

TEST(UIRequest, CountsAboveTheLimitAreRefusedBeforeReading) {
  UIRequest request;
  // The announced bytes are all present, so the refusal comes from the count being one over the
  // limit and not from input that ends early.
  std::string huge = "UI 1.2\nPROGRESS\nTITLE:" + std::to_string(kMaxTextCount + 1) + "\n" +
                     std::string(kMaxTextCount + 1, 'x') + "\n" + Text("MESSAGE", "m");
  EXPECT_STREQ(Read(huge, request), titleAllocationError);
  std::string atLimit = "UI 1.2\nPROGRESS\nTITLE:" + std::to_string(kMaxTextCount) + "\n" +
                        std::string(kMaxTextCount, 'x') + "\n" + Text("MESSAGE", "m");
  ASSERT_EQ(Read(atLimit, request), nullptr);
  EXPECT_EQ(request.m_title.size(), kMaxTextCount);
}

TEST(UIRequest, GetNextLineStripsTrailingBlanksTabsAndLineFeedsOnly) {
  char bytes[] = "key value \t \n\r\n\nab\r\t\nlast";
  // sizeof includes the closing zero of the array, which is no part of the input, hence the minus
  // 1.
  FILE* in = fmemopen(bytes, sizeof bytes - 1, "r");
  ASSERT_NE(in, nullptr);
  char line[kLineBufferSize];
  ASSERT_TRUE(GetNextLine(in, line, sizeof line));
  EXPECT_STREQ(line, "key value");
  // "\r" alone is one character: skipped.
  ASSERT_TRUE(GetNextLine(in, line, sizeof line));
  EXPECT_STREQ(line, "ab\r");
  ASSERT_TRUE(GetNextLine(in, line, sizeof line));
  // This line has no line feed and still counts as a line; only the call after it reports the end.
  EXPECT_STREQ(line, "last");
  EXPECT_FALSE(GetNextLine(in, line, sizeof line));
  std::fclose(in);
}

}  // namespace

namespace {

// The reader in this process gives the answers the program gives for the
// malformed-request table.
TEST(UIRequest, MalformedTableInProcess) {
  // Counts the requests found, so that a folder without any, where the loop checks nothing, fails
  // the test at the end.
  int cases = 0;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(KLD_TEST_DATA_DIR) + "/malformed")) {
    if (entry.path().extension() != ".request") continue;
    SCOPED_TRACE(entry.path().stem().string());
    std::filesystem::path answerPath = entry.path();
    answerPath.replace_extension(".answer");
    std::string bytes = testsupport::ReadFile(entry.path().string());
    std::string answer = testsupport::ReadFile(answerPath.string());
    UIRequest request;
    const char* error = Read(bytes, request);
    // This has to stop the test, because building a std::string from a null pointer just below is
    // undefined.
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(std::string(error) + "\n", answer);
    ++cases;
  }
  EXPECT_GE(cases, 90);
}

}  // namespace
