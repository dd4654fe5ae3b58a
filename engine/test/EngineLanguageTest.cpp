// The language: the examples of Language.md, and each error class thrown in
// the engine and caught here by its own type with its fields.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "EngineLibrary.h"
#include "InspectorErrors.h"
#include "TestInspectorContext.h"
#include "TestSupport.h"

namespace enginetest {
namespace {

// Turns %XX into the byte it stands for, so that the table can show spaces and unprintable bytes.
// For example "%01" gives the single byte of a true boolean. A percent sign without two characters
// after it is kept.
std::string Unescape(const std::string& text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      bytes += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  return bytes;
}

// One table row, with the fields in the order of the columns. The plural field is "yes" or "no";
// the values field is "-" for no values, or else escaped values separated by spaces.
struct Example {
  std::string expression, coercion, plural, type, values;
};

// The rows of the table under "## Examples".
std::vector<Example> Examples() {
  // A file that cannot be opened simply gives no rows; the minimum asserted in the first test
  // turns that into a failure.
  std::ifstream file(KLD_ENGINE_LANGUAGE_FILE);
  std::string line;
  bool inSection = false;
  std::vector<Example> examples;
  // The backticks around the first and last column are part of the pattern, so the heading and the
  // ruler of the table do not match and are passed over.
  const std::regex row(R"(^\| `(.*)` \| (\w+) \| (yes|no) \| (\w+) \| `(.*)` \|$)");
  while (std::getline(file, line)) {
    // Every second-level heading decides anew, so the section ends at the next one and similar
    // tables further down are not read.
    if (line.rfind("## ", 0) == 0) inSection = line == "## Examples";
    std::smatch match;
    if (inSection && std::regex_match(line, match, row))
      examples.push_back({match[1], match[2], match[3], match[4], match[5]});
  }
  return examples;
}


TEST(EngineLanguage, ExamplesOfTheLanguageFileGiveTheirValues) {
  const std::vector<Example> examples = Examples();
  // Without a minimum, a moved file or a changed table layout would leave the loop empty and the
  // test would pass having checked nothing.
  ASSERT_GE(examples.size(), 10u);
  TestInspectorContext context;
  // Gives back the id it was asked for, so that examples which name an action have a value to
  // show.
  context.GetActionDataById = [](unsigned long id, InspectorActionData* out, void (*)()) {
    out->m_messageId = static_cast<std::uint32_t>(id);
    return true;
  };
  for (const Example& example : examples) {
    SCOPED_TRACE(example.expression);
    Expression expression(&context);
    expression.Text(example.expression).Coerce(example.coercion.c_str());
    std::vector<std::string> expected;
    if (example.values != "-") {
      // Splitting at white space is why a space inside a value has to be written as %20 in the
      // table.
      std::istringstream words(example.values);
      for (std::string word; words >> word;) expected.push_back(Unescape(word));
    }
    EXPECT_EQ(expression.Values(), expected);
    EXPECT_EQ(expression.Plural(), example.plural == "yes");
    EXPECT_EQ(expression.TypeName(), example.type);
  }
}

// Keeps the seed files in step with the table. Contents, number and order are all compared, so a
// new or moved row needs its seed file written or renumbered too.
TEST(EngineLanguage, TheFuzzSeedsAreTheExamples) {
  std::vector<std::string> seeds;
  for (const Example& example : Examples()) seeds.push_back(example.expression);
  std::vector<std::string> files;
  for (std::size_t i = 1; i <= seeds.size(); ++i) {
    char name[32];
    // Numbering starts at 1 with two digits at least, so the first row belongs to "example01".
    std::snprintf(name, sizeof name, "/fuzz/EngineFuzz/example%02zu", i);
    files.push_back(testsupport::ReadFile(std::string(KLD_TEST_DATA_DIR) + name));
  }
  EXPECT_EQ(files, seeds);
}

// The step at which a text is expected to fail, in the order in which the steps run.
enum class Stage { Parsing, Coercion, Evaluation };

// Runs text through the stages on a context that lets action 99 be missing,
// and calls check inside the catch of the class expected.
template <class Error>
void ExpectThrown(const std::string& text, Stage stage, const char* coercion = "string",
                  std::function<void(const Error&)> check = nullptr) {
  SCOPED_TRACE(text);
  TestInspectorContext context;
  Expression expression(&context);
  try {
    // The text goes in with its length through the engine's own calls, so NUL bytes arrive intact
    // and parsing ends apart from coercion.
    EngineLibrary& engine = EngineLibrary::Main();
    engine.AddText(expression.Handle(), text.data(), text.size());
    engine.EndText(expression.Handle());
    // Coming this far means that parsing succeeded. The assertion also leaves the function, so the
    // later stages do not run for a text that should have been refused already.
    ASSERT_NE(stage, Stage::Parsing) << "no parsing failure";
    expression.Coerce(coercion);
    ASSERT_NE(stage, Stage::Coercion) << "no coercion failure";
    expression.Values();
    ADD_FAILURE() << "no evaluation failure";
  } catch (const Error& error) {
    // An error of an unrelated class is not caught here and fails the test by escaping from it.
    // The check runs inside the handler, while the error object is still alive.
    if (check) check(error);
  }
}

// The stage is part of what is tested: type errors show up while parsing, a bad target type at
// coercion, and what depends on the values only at evaluation.
TEST(EngineLanguage, EachErrorClassIsCaughtByItsTypeWithItsFields) {
  ExpectThrown<SingularExpressionRequired>(R"(("a"; "b") & "c")", Stage::Parsing);
  ExpectThrown<BooleanExpressionRequired>("not 1", Stage::Parsing);
  ExpectThrown<IncompatibleTypes>(R"(1 = "1")", Stage::Parsing);
  ExpectThrown<ItUsedWithoutWhose>("it", Stage::Parsing);
  // The null coercion is never used, since a parsing failure ends the run before Coerce is
  // reached.
  ExpectThrown<OperationNotDefined>(R"("a" + 1)", Stage::Parsing, nullptr,
                                    [](const OperationNotDefined& e) { EXPECT_EQ(e.OperatorName(), "+"); });
  ExpectThrown<OperationNotDefined>("true < false", Stage::Parsing, nullptr,
                                    [](const OperationNotDefined& e) { EXPECT_EQ(e.OperatorName(), "<"); });
  ExpectThrown<OperationNotDefined>("1 as boolean", Stage::Parsing, nullptr,
                                    [](const OperationNotDefined& e) { EXPECT_EQ(e.OperatorName(), "as boolean"); });
  // For these texts only the stage and the common base class are asked for; the lines that follow
  // pin down the class for some of them.
  for (const char* text : {"(1", "1 1", "", "   ", "no such phrase", "1 as text", "(1;)", "exists file 1"})
    ExpectThrown<std::exception>(text, Stage::Parsing);
  ExpectThrown<ParsingFailure>("(1", Stage::Parsing);
  ExpectThrown<ParsingFailure>("no such phrase", Stage::Parsing);
  ExpectThrown<ParsingFailure>(std::string(300, '(') + "1" + std::string(300, ')'), Stage::Parsing);
  ExpectThrown<WordTooLong>(std::string(65, 'w'), Stage::Parsing);
  ExpectThrown<PhraseTooLong>("a b c d e f g h i", Stage::Parsing);
  // The constant is one byte longer than 64 KiB (65536).
  ExpectThrown<StringConstantTooLong>("\"" + std::string(65537, 'x') + "\"", Stage::Parsing);
  ExpectThrown<UnfinishedStringConstant>("\"abc", Stage::Parsing);
  // The three broken escapes are two characters that are not hex digits, a single digit, and no
  // digit at all.
  for (const char* text : {"\"%zz\"", "\"%4\"", "\"%\""}) ExpectThrown<StringEncodingError>(text, Stage::Parsing);
  // This is 2^63, one more than the largest signed 64-bit integer.
  ExpectThrown<IntegerConstantTooLarge>("9223372036854775808", Stage::Parsing);
  ExpectThrown<InvalidOperator>("1 == 1", Stage::Parsing);
  for (const char* text : {"1 # 1", "@", "\x01", "\xe9"}) ExpectThrown<UnexpectedCharacter>(text, Stage::Parsing);
  // The word raise throws the class it is given by name, and the stage depends on that class: this
  // one comes while parsing, others at coercion or evaluation.
  ExpectThrown<TupleIndexOutOfRange>(R"(raise "TupleIndexOutOfRange")", Stage::Parsing, nullptr,
                                     [](const TupleIndexOutOfRange& e) { EXPECT_EQ(e.Index(), -1); });
  ExpectThrown<TupleIndexNotAnIntegerLiteral>(R"(raise "TupleIndexNotAnIntegerLiteral")", Stage::Parsing);
  ExpectThrown<ConversionHasWrongType>("1", Stage::Coercion, "boolean",
                                       [](const ConversionHasWrongType& e) { EXPECT_EQ(e.TypeName(), "boolean"); });
  ExpectThrown<ConversionHasWrongType>(R"(raise "ConversionHasWrongType")", Stage::Coercion, "string",
                                       [](const ConversionHasWrongType& e) { EXPECT_EQ(e.TypeName(), "string"); });
  // Compare the boolean case above: there the target is a known coercion that does not suit an
  // integer, while here "integer" is itself no coercion target, hence the other class.
  ExpectThrown<OperationNotDefined>("1", Stage::Coercion, "integer",
                                    [](const OperationNotDefined& e) { EXPECT_EQ(e.OperatorName(), "as integer"); });
  ExpectThrown<ArgumentDoesNotExist>(R"(raise "ArgumentDoesNotExist")", Stage::Evaluation);
  ExpectThrown<ArgumentNotUnique>(R"(raise "ArgumentNotUnique")", Stage::Evaluation);
  // The cast is well typed, so parsing and coercion pass; that this particular string is no number
  // shows only when it is evaluated.
  ExpectThrown<ValueNotConverted>(R"("x" as integer)", Stage::Evaluation);
  ExpectThrown<ValueNotConverted>(R"("yes" as boolean)", Stage::Evaluation);
  ExpectThrown<NoInspectorContext>("executable location", Stage::Evaluation);
  // The escape puts a NUL into the message. The length of 7 counts 3 letters, the NUL and 3
  // letters; reading the text as a C string would stop after "bad".
  ExpectThrown<UserDefinedInspectionError>("error \"bad%00day\"", Stage::Evaluation, "boolean",
                                           [](const UserDefinedInspectionError& e) {
                                             EXPECT_EQ(std::string(e.Text(), e.TextLength()), std::string("bad\0day", 7));
                                           });
  ExpectThrown<CannotEvaluateNow>(R"(raise "CannotEvaluateNow")", Stage::Evaluation);
  ExpectThrown<NoSuchObject>(R"(raise "NoSuchObject")", Stage::Evaluation);
  // An overflow is reported as an error and does not wrap round to a negative number.
  ExpectThrown<OperationNotDefined>("9223372036854775807 + 1", Stage::Evaluation);
}

TEST(EngineLanguage, NoContextAtAllRefusesContextWordsButNotTheOthers) {
  EXPECT_THROW(Evaluate("executable location", "string", nullptr), NoInspectorContext);
  EXPECT_EQ(Evaluate("exists file \"/\"", "boolean", nullptr), std::vector<std::string>{std::string(1, '\1')});
  // A path with a NUL byte names no file, not the path before the NUL.
  EXPECT_EQ(Evaluate("exists file \"/%00x\"", "boolean", nullptr), std::vector<std::string>{std::string(1, '\0')});
}

// A callback's own error class passes through the engine unchanged.
class MissingSettingsStore : public InspectorDefinedError {
public:
  // Gives back a literal, so the pointer stays good for as long as anyone holds the error.
  const char* Message() const noexcept override { return "The settings store is gone."; }
};

TEST(EngineLanguage, AnInspectorDefinedErrorOfACallbackPassesWithItsMessage) {
  TestInspectorContext context;
  context.GetLibLocation = []() -> const char* { throw MissingSettingsStore(); };
  try {
    Evaluate("library location", "string", &context);
    ADD_FAILURE() << "nothing thrown";
  } catch (const InspectorDefinedError& error) {
    EXPECT_STREQ(error.Message(), "The settings store is gone.");
    // The cast succeeds only if the thrown object kept its own class on the way through the
    // engine. A copy made as the base class would fail here.
    EXPECT_NE(dynamic_cast<const MissingSettingsStore*>(&error), nullptr);
  }
}

// The refusal has to come from AddText itself: EndText is not called before the catch, so an
// engine that only measured the finished text would fail.
TEST(EngineLanguage, AnOverlongTextIsRefusedWhileItStreamsIn) {
  Expression expression;
  const std::string piece(64 * 1024, ' ');
  EngineLibrary& engine = EngineLibrary::Main();
  std::size_t added = 0;
  try {
    // One hundred pieces of 65536 bytes make 6553600 bytes, well above the limit checked below.
    for (int i = 0; i < 100; ++i) {
      engine.AddText(expression.Handle(), piece.data(), piece.size());
      added += piece.size();
    }
    ADD_FAILURE() << "6.4 MB of text taken";
  } catch (const PhraseTooLong&) {
  }
  // Counted after each accepted call, so the refused piece is not included. The bound of 1048576
  // bytes equals 16 pieces, which means that the 17th has to throw at the latest.
  EXPECT_LE(added, 1u << 20);
  // After a reset the handle takes a text again.
  engine.Reset(expression.Handle());
  EXPECT_EQ(expression.Text("1 = 1").Coerce("boolean").Values(), std::vector<std::string>{std::string(1, '\1')});
}

TEST(EngineLanguage, AHeaderLargerThanAnyValueIsRefusedBeforeItIsRead) {
  TestInspectorContext context;
  // A static local can be used in a lambda that captures nothing. It keeps its value between runs,
  // hence the separate reset below.
  static bool readCalled;
  readCalled = false;
  context.FRGetRemedonHeaderSize = [](InspectorRemedonData* data) {
    // Almost 4 GiB. The size is the callback's claim, so it has to be checked before memory is set
    // aside and before the data callback is asked to fill it.
    data->m_headerSize = 0xFFFFFFF0u;
    return true;
  };
  context.FRGetRemedonHeaderData = [](InspectorRemedonData*) { return readCalled = true; };
  EXPECT_THROW(Evaluate("remedon header 3", "string", &context), std::bad_alloc);
  EXPECT_FALSE(readCalled);
}

TEST(EngineLanguage, LongChainsCostNoStackAndDeepNestingIsRefused) {
  std::string chain = "true";
  // Flat chains of 100001 operands must not use stack for each operand. A parser or evaluator that
  // recursed along the chain could overflow here.
  for (int i = 0; i < 100000; ++i) chain += " and true";
  EXPECT_EQ(Evaluate(chain, "boolean"), std::vector<std::string>{std::string(1, '\1')});
  std::string sum = "0";
  for (int i = 0; i < 100000; ++i) sum += "+1";
  EXPECT_EQ(Evaluate(sum, "string"), std::vector<std::string>{"100000"});
  // The nesting limit lies between the 150 levels that are taken and the 201 that are refused.
  EXPECT_THROW(Evaluate(std::string(201, '(') + "1" + std::string(201, ')')), ParsingFailure);
  EXPECT_EQ(Evaluate(std::string(150, '(') + "1" + std::string(150, ')')), std::vector<std::string>{"1"});
  std::string casts = "1";
  // Casts written one after another count as nesting, although they look like a chain, so 300 of
  // them are refused.
  for (int i = 0; i < 300; ++i) casts += " as string";
  EXPECT_THROW(Evaluate(casts), ParsingFailure);
}

// The type name is that of the expression as written. For instance "1" still says integer after
// the coercion to string, although its values are then strings. For a plural such as (1;2) it is
// the type of the items.
TEST(EngineLanguage, TypeNameBeforeCoercionStaysReadableAfterIt) {
  const struct {
    const char* text;
    const char* type;
  } cases[] = {{"1", "integer"}, {"true", "boolean"}, {"(1;2)", "integer"}, {"nothing", "nothing"}};
  for (const auto& row : cases) {
    Expression expression;
    expression.Text(row.text);
    EXPECT_EQ(expression.TypeName(), row.type) << row.text;
    expression.Coerce("string");
    EXPECT_EQ(expression.TypeName(), row.type) << row.text;
  }
}

}  // namespace
}  // namespace enginetest
