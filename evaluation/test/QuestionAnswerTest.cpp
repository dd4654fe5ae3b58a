// Question answers and relevance substitution through the stand-in engine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ExpressionMessageMaker.h"
#include "GuardReceiver.h"
#include "Qid.h"
#include "RawInspectorEvaluator.h"
#include "RelevanceSubstitution.h"
#include "TestInspectorContext.h"
#include "TestSupport.h"

namespace {

// The static local makes LoadEngine run once per process, however many tests call this. Later
// calls only assert the stored result again, so a failed load is reported in each test that needs
// the engine.
void BindEngine() {
  static const bool bound = RawInspectorEvaluator::LoadEngine(FileLocation(KLD_ENGINE_FILE), Stringy("libEngine.so"));
  ASSERT_TRUE(bound);
}

// Collects the lines written to it.
class Lines : public LineReceiver {
public:
  // A line may arrive in several pieces, so text gathers in m_line until a break moves it to
  // m_lines. Text that no break follows never reaches m_lines, so the comparisons below also prove
  // that the last answer was closed.
  void Receive(ConstData text) override { m_line.append(text.Chars(), text.Length()); }
  void ReceiveLineBreak(Range<std::uint32_t>) override {
    m_lines.push_back(m_line);
    m_line.clear();
  }
  void ReceiveEnd(std::uint32_t) override { ++m_ends; }

  std::vector<std::string> m_lines;
  std::string m_line;
  int m_ends = 0;
};

// Feeds text as a line reader does: pieces of lines, then each break.
void FeedLines(LineReceiver& receiver, const std::string& text) {
  receiver.Start(0);
  std::size_t start = 0;
  // Text that does not end in a line feed gets no final break, and the receiver must finish that
  // line at ReceiveEnd. Text that does end in one leaves start equal to the size, so no extra
  // empty line is fed.
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Two pieces, to show that a line may arrive split.
    const std::size_t half = line.size() / 2;
    // Empty pieces are never sent. "abc" has half 1 and arrives as "a" and "bc"; a line of one
    // byte has half 0 and arrives whole; an empty line brings only its break.
    if (half) receiver.Receive(ConstData(line.data(), half));
    if (line.size() > half) receiver.Receive(ConstData(line.data() + half, line.size() - half));
    if (end == std::string::npos) break;
    receiver.ReceiveLineBreak({0, 1});
    start = end + 1;
  }
  receiver.ReceiveEnd(0);
}

std::vector<std::string> Answer(const std::string& questions, unsigned long maxValueLength = 1000,
                                InspectorContext* context = nullptr) {
  Lines lines;
  Qider qider(lines, context, maxValueLength);
  FeedLines(qider, questions);
  return lines.m_lines;
}

using V = std::vector<std::string>;

TEST(Qider, AnswerLinesOfATableOfQuestions) {
  BindEngine();
  struct Row {
    std::string questions;
    V answers;
  };
  // Forty bytes is the longest id that gets an answer. The row that adds an '8' makes it 41, and
  // that question yields no line at all.
  const std::string id40(40, '7');
  // A plural expression first gives a line with the mark "m" and no value, then one line for each
  // value, so "nothing" gives the first line alone. An error after that first line is marked "me",
  // as in q10, and an error in a singular expression "e".
  const std::vector<Row> rows = {
      {"q1: 1+1", {"1: 2"}},
      {"Q42:\t  \"a\" & \"b\"", {"42: ab"}},
      {"q3: (\"x\"; \"y\")", {"3m: ", "3m: x", "3m: y"}},
      {"q4: nothing", {"4m: "}},
      {"q5: (1", {"5e: This expression could not be parsed."}},
      {"q6: error \"broke\"", {"6e: User-defined error: broke"}},
      {"q7: \"abcd\"\nq8: \"abc\"", {"7e: ...", "8: abc"}},
      {"q" + id40 + ": 1", {id40 + ": 1"}},
      {"q" + id40 + "8: 1", {}},
      {"not a question\n\nq9: 1", {"9: 1"}},
      {"qname without colon", {"name without colon"}},
      {"q10: (\"1\"; \"x\") as integer", {"10m: ", "10me: Could not convert value to required type."}},
      {"q11: raise \"ConversionHasWrongType\"",
       {"11e: The conversion \"as string\" does not produce the required type."}},
      {"q12: \"~%7f\"", {"12: ~%7f"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.questions);
    // The limit of 3 lets "abc" through and turns "abcd" into the error "...". The answer ~%7f has
    // four characters and still passes, so the limit is not measured on the escaped text.
    EXPECT_EQ(Answer(row.questions, 3), row.answers);
  }
}

TEST(Qider, AnIdTooLongIsIgnoredAndNoted) {
  BindEngine();
  Lines lines;
  Qider qider(lines, nullptr, 100);
  FeedLines(qider, "q" + std::string(41, 'a') + ": 1\nq1: 2");
  // The flag is still set after q1, a question with a good id, was answered. A caller can
  // therefore ask once, after the whole text.
  EXPECT_TRUE(qider.NameTooLong());
  EXPECT_EQ(lines.m_lines, V({"1: 2"}));
  EXPECT_EQ(lines.m_ends, 1);
}

TEST(Qider, EscapedValuesComeBackThroughUnquote) {
  BindEngine();
  // A percent sign, a line feed, a byte above 126 and a blank.
  const V answers = Answer("q2: (\"50%25 off\"; \"two%0alines\"; \"hi%c3%a9\")");
  // Four lines are the opening "2m: " and the three values. This must be an ASSERT, because the
  // lines below index into the vector.
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(answers[1], "2m: 50%25 off");
  EXPECT_EQ(answers[2], "2m: two%0alines");
  std::string input;
  // The loop starts at 1 to skip the opening line without a value, and substr(4) cuts the four
  // characters of "2m: " so that only the escaped value is left.
  for (std::size_t i = 1; i < answers.size(); ++i) input += answers[i].substr(4) + "\n";
  // Each value is printed as hex because the second one holds a line feed once unquoted, which
  // would otherwise split it over two output lines.
  const std::string restored = testsupport::RunPython(
      "import sys, urllib.parse\n"
      "for line in sys.stdin.buffer.read().decode().splitlines():\n"
      "    sys.stdout.buffer.write(urllib.parse.unquote_to_bytes(line).hex().encode() + b'\\n')\n",
      input);
  EXPECT_EQ(restored, testsupport::Hex("50% off") + "\n" + testsupport::Hex("two\nlines") + "\n" +
                          testsupport::Hex("hi\xc3\xa9") + "\n");
}

TEST(QidAsker, TypeLineNoneAndInterruption) {
  BindEngine();
  {
    Lines lines;
    // The last argument asks for the type line, which comes before the answer with the mark "i".
    // The askers below pass false and get none.
    QidAsker asker(lines, nullptr, 100, true);
    asker.SetId(ConstData("t", 1));
    asker.Start(0);
    asker.Receive(ConstData("1+1", 3));
    asker.ReceiveEnd(0);
    EXPECT_EQ(lines.m_lines, V({"ti: integer", "t: 2"}));
    EXPECT_FALSE(asker.Interrupted());
  }
  {
    // A singular expression that yields no value.
    Lines lines;
    QidAsker asker(lines, nullptr, 100, false);
    const auto first = RawInspectorEvaluator::First_Value_Of_Inspector_Expression;
    // The expression "1" would yield a value, so the engine's entry is replaced by one that
    // returns null. The pointer is static and shared with every other test in the process, so it
    // is put back before the result is checked.
    RawInspectorEvaluator::First_Value_Of_Inspector_Expression = [](InspectorExpression*) -> const InspectorValue* {
      return nullptr;
    };
    asker.SetId(ConstData("n", 1));
    asker.Start(0);
    asker.Receive(ConstData("1", 1));
    asker.ReceiveEnd(0);
    RawInspectorEvaluator::First_Value_Of_Inspector_Expression = first;
    EXPECT_EQ(lines.m_lines, V({"ne: None."}));
  }
  {
    // The interrupter throws while the value is read: answered, kept here.
    enginetest::TestInspectorContext context;
    context.m_throwOnCall = 1;
    Lines lines;
    QidAsker asker(lines, &context, 100, false);
    asker.SetId(ConstData("i", 1));
    asker.Start(0);
    asker.Receive(ConstData("busy 50", 7));
    // The exception must not leave ReceiveEnd. It becomes the answer line "ie: Inspector
    // interrupted." and the flag that Interrupted returns.
    EXPECT_NO_THROW(asker.ReceiveEnd(0));
    EXPECT_EQ(lines.m_lines, V({"ie: Inspector interrupted."}));
    // The caller hears of it; the next question starts clear.
    EXPECT_TRUE(asker.Interrupted());
    context.m_throwOnCall = 0;
    // The same asker is used again without another SetId. Going through Start and ReceiveEnd for a
    // question that is not interrupted is enough to clear the flag.
    asker.Start(0);
    asker.Receive(ConstData("2", 1));
    asker.ReceiveEnd(0);
    EXPECT_FALSE(asker.Interrupted());
  }
}

TEST(QidReceiver, EndsAnOpenLineBeforeTheEnd) {
  BindEngine();
  Lines lines;
  QidReceiver receiver(lines, nullptr, 100);
  receiver.Start(0);
  receiver.Receive(ConstData("q1: 3", 5));
  receiver.ReceiveLineBreak({0, 1});
  receiver.Receive(ConstData("q2: 4", 5));
  // No break follows q2, so ReceiveEnd has to answer it first and then pass the end on, exactly
  // once.
  receiver.ReceiveEnd(0);
  EXPECT_EQ(lines.m_lines, V({"1: 3", "2: 4"}));
  EXPECT_EQ(lines.m_ends, 1);
}

TEST(RelevanceSubstitution, SubstituteStringsTable) {
  BindEngine();
  struct Row {
    std::string text;
    bool ok;
    std::string out;
  };
  // Outside an expression "{{" gives one brace and "}}" stays as it is, so {{x}} becomes {x}}.
  // Inside an expression "}}" stands for one "}". Several values are joined with nothing between
  // them. A lone "{" at the very end is plain text, but an expression left open fails.
  const std::vector<Row> rows = {
      {"copy {1+1} files", true, "copy 2 files"},
      {"{1+1}", true, "2"},
      {"{{x}}", true, "{x}}"},
      {"a{(\"b\";\"c\")}d", true, "abcd"},
      {"{\"}}\"}", true, "}"},
      {"ends with {", true, "ends with {"},
      {"no braces at all", true, "no braces at all"},
      {"", true, ""},
      {"open {1+1", false, "open "},
      {"x {1+1} y {error \"no\"} z", false, "x 2 y "},
      {"{(1}", false, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    Stringy out;
    EXPECT_EQ(RelevanceSubstitution::SubstituteStrings(row.text.data(), row.text.size(), out), row.ok);
    // The output is compared for failing rows too: what was written before the failed expression
    // stays, as in "x 2 y ".
    EXPECT_EQ(std::string(out.Text()), row.out);
  }
}

TEST(RelevanceSubstitution, EvaluateForTheClientApiAndAsText) {
  BindEngine();
  int refreshes = 0;
  // Being static, the pointer can be used in the lambda without a capture.
  static int* counter = &refreshes;
  RelevanceSubstitution::s_refreshProcessTable = [] { ++*counter; };
  StringGuardReceiver receiver(nullptr);
  ExpressionMessageMaker maker;
  const std::string good = "(1; 2)";
  ASSERT_TRUE(RelevanceSubstitution::EvaluateRelevanceAsString(good.data(), good.size(), receiver, maker));
  std::string values;
  for (const InspectorValue* value = RawInspectorEvaluator::First_Value_Of_Inspector_Expression(receiver.Handle());
       value; value = RawInspectorEvaluator::Next_Value_Of_Inspector_Expression(receiver.Handle())) {
    // The value is copied by its length, not up to a terminator.
    values += std::string(value->m_bytes, value->m_length) + ",";
  }
  EXPECT_EQ(values, "1,2,");
  const std::string bad = "1 = \"1\"";
  // Comparing an integer with a string fails, and the reason arrives in the maker. The refresh is
  // counted for this call as well, which makes two.
  EXPECT_FALSE(RelevanceSubstitution::EvaluateRelevanceAsString(bad.data(), bad.size(), receiver, maker));
  EXPECT_NE(std::string(maker.Message().Chars(), maker.Message().Length()), "");
  EXPECT_EQ(refreshes, 2);
  // The text form refreshes the table too, before each evaluation.
  Stringy out;
  ASSERT_TRUE(RelevanceSubstitution::EvaluateRelevanceAsString(good.data(), good.size(), out));
  EXPECT_STREQ(out.Text(), "12");
  EXPECT_FALSE(RelevanceSubstitution::EvaluateRelevanceAsString(bad.data(), bad.size(), out));
  EXPECT_EQ(refreshes, 4);
  // The hook is static and would go on counting into a local of this test, so it is cleared before
  // the test returns.
  RelevanceSubstitution::s_refreshProcessTable = nullptr;
}

// A null result and an empty vector would look alike to the caller, so isNull tells them apart.
std::vector<std::string> Argv(const char* line, bool& isNull) {
  char** argv = RelevanceSubstitution::ConvertToArgv(line);
  isNull = argv == nullptr;
  std::vector<std::string> arguments;
  if (!argv) return arguments;
  // The array ends with a null pointer. Each argument is its own allocation, released with free
  // before the array itself.
  for (char** p = argv; *p; ++p) {
    arguments.push_back(*p);
    std::free(*p);
  }
  std::free(argv);
  return arguments;
}

TEST(RelevanceSubstitution, ConvertToArgvTable) {
  struct Row {
    const char* line;
    bool null;
    V arguments;
  };
  // Quotes join the text they touch, so ab"c d"e is one argument, and "" is an empty one. A
  // backslash escapes a quote inside quotes and is otherwise kept. An open quote, a blank line and
  // a null line all give null.
  const std::vector<Row> rows = {
      {"run \"a b\" c", false, {"run", "a b", "c"}},
      {"ab\"c d\"e", false, {"abc de"}},
      {"  one\t two  ", false, {"one", "two"}},
      {"say \"he said \\\"hi\\\"\"", false, {"say", "he said \"hi\""}},
      {"path\\with\\backslashes", false, {"path\\with\\backslashes"}},
      {"\"\"", false, {""}},
      {"x \"", true, {}},
      {"\"open", true, {}},
      {"", true, {}},
      {" \t ", true, {}},
      {nullptr, true, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line ? row.line : "(null)");
    bool isNull = false;
    EXPECT_EQ(Argv(row.line, isNull), row.arguments);
    EXPECT_EQ(isNull, row.null);
  }
}

}  // namespace
