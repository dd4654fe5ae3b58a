// Every engine error class, thrown inside the stand-in engine at its own
// stage, gives its fixed message through the dispatcher of that stage.
#include <gtest/gtest.h>

#include <string>

#include "ExpressionMessageMaker.h"
#include "RawInspectorEvaluator.h"

namespace {

using Engine = RawInspectorEvaluator;

// Records how far a run has got. The handlers take no argument, so the one to call is picked by
// this value, and the call has to come inside a catch block, while the exception is still the
// current one.
enum class Stage { kParsing, kCoercion, kEvaluation };

// Runs text through the engine and returns the message of whatever it threw
// at its stage; "(nothing thrown)" otherwise.
std::string MessageOf(const std::string& text, const char* coercion = "string") {
  // The engine's entry points are static pointers that are null until LoadEngine binds them, so
  // one load serves the whole process. EXPECT_TRUE is used because gtest's ASSERT macros return
  // void and cannot stand in a function that returns a string.
  if (!Engine::Create_New_Inspector_Expression) {
    EXPECT_TRUE(Engine::LoadEngine(FileLocation(KLD_ENGINE_FILE), Stringy("libEngine.so")));
  }
  ExpressionMessageMaker maker;
  // Created before the try block so that the deletion after it can still reach the expression,
  // whether or not a stage threw.
  InspectorExpression* expression = Engine::Create_New_Inspector_Expression(nullptr);
  std::string message = "(nothing thrown)";
  // The first value covers both text calls: a bad character met while adding and an unfinished
  // text met at the end both count as parsing.
  Stage stage = Stage::kParsing;
  try {
    Engine::Add_Text_To_Inspector_Expression(expression, text.data(), text.size());
    Engine::End_Text_Of_Inspector_Expression(expression);
    // Set before the coercion call. If it were set after, an exception from the coercion would
    // still find kParsing and go to the wrong handler.
    stage = Stage::kCoercion;
    Engine::Coerce_Inspector_Expression(expression, coercion, coercion);
    stage = Stage::kEvaluation;
    // The body is empty because fetching is the point: an evaluation error comes out of the First
    // or Next call. Going on until null also brings out an error that belongs to a later value.
    for (const InspectorValue* v = Engine::First_Value_Of_Inspector_Expression(expression); v;
         v = Engine::Next_Value_Of_Inspector_Expression(expression)) {
    }
  } catch (...) {
    if (stage == Stage::kParsing) maker.HandleParsingException();
    if (stage == Stage::kCoercion) maker.HandleCoercionException();
    if (stage == Stage::kEvaluation) maker.HandleEvaluationException();
    // Copied by length, since the message is given as characters plus a count, and copied here
    // because the maker dies with this function.
    message.assign(maker.Message().Chars(), maker.Message().Length());
  }
  Engine::Delete_Inspector_Expression(expression);
  return message;
}

// Raise("NoSuchObject") gives the text raise "NoSuchObject". Rows use it where an error is asked
// for by name instead of being provoked by an ordinary expression.
std::string Raise(const char* name) { return std::string("raise \"") + name + "\""; }

TEST(ExpressionMessageMaker, EveryEngineErrorGivesItsMessage) {
  // One row per text, coercion and expected message. The long rows use 65 letters, nine words and
  // 65537 characters; 9223372036854775808 is 2^63, one more than a signed 64-bit integer holds.
  // The last row throws nothing, which shows that the other messages do come from an exception.
  struct Row {
    std::string text;
    const char* coercion;
    std::string message;
  } rows[] = {
      {"(\"a\"; \"b\") & \"c\"", "string", "A singular expression is required."},
      {"not 1", "string", "A boolean expression is required."},
      {"1 = \"1\"", "string", "Incompatible types."},
      {"it", "string", "\"It\" used outside of \"whose\" clause."},
      {"\"a\" + 1", "string", "The operator \"+\" is not defined."},
      {"(1", "string", "This expression could not be parsed."},
      {std::string(65, 'w'), "string", "This expression has a very long word."},
      {"a b c d e f g h i", "string", "This expression has a very long phrase."},
      {"\"" + std::string(65537, 's') + "\"", "string", "This expression has a very long string."},
      {"\"abc", "string", "A string constant had no ending quotation mark."},
      {"\"%zz\"", "string", "A string constant had an improper %-sequence."},
      {"9223372036854775808", "string", "An integer constant was too large."},
      {"1 == 1", "string", "This expression has strange punctuation."},
      {"1 # 1", "string", "This expression contained a character which is not allowed."},
      {Raise("TupleIndexOutOfRange"), "string", "The tuple index -1 is out of range."},
      {Raise("TupleIndexNotAnIntegerLiteral"), "string",
       "This expression contained a tuple index which was not an integer literal."},
      {"1", "boolean", "The conversion \"as boolean\" does not produce the required type."},
      {"1", "integer", "The operator \"as integer\" is not defined."},
      {Raise("ArgumentDoesNotExist"), "string", "Singular expression refers to nonexistent object."},
      {Raise("ArgumentNotUnique"), "string", "Singular expression refers to non-unique object."},
      {"\"x\" as integer", "string", "Could not convert value to required type."},
      {"action 1", "string", "No inspector context."},
      {"error \"disk on fire\"", "boolean", "User-defined error: disk on fire"},
      {Raise("CannotEvaluateNow"), "string", "Cannot evaluate expression now or in this context."},
      {Raise("NoSuchObject"), "string", "The expression could not be evaluated for unknown reasons."},
      {"true", "boolean", "(nothing thrown)"},
  };
  // The label is cut to 40 characters so that a failing row with the 65537-character string stays
  // readable; shorter texts appear whole.
  for (const Row& row : rows) EXPECT_EQ(MessageOf(row.text, row.coercion), row.message) << row.text.substr(0, 40);
}

// What the engine does not throw by name: unknown errors, memory,
// interruptions and inspector-defined errors.
struct OwnError : InspectorDefinedError {
  const char* Message() const noexcept override { return "The widget is not plugged in."; }
};

// A template, because throw copies its operand by static type: taken through a base reference, a
// derived error would lose its own part and its type. No engine is involved, so a stage can be
// paired with an error of the test's choosing.
template <typename Thrown>
std::string Dispatch(const Thrown& thrown, Stage stage) {
  ExpressionMessageMaker maker;
  try {
    throw thrown;
  } catch (...) {
    if (stage == Stage::kParsing) maker.HandleParsingException();
    if (stage == Stage::kCoercion) maker.HandleCoercionException();
    if (stage == Stage::kEvaluation) maker.HandleEvaluationException();
  }
  return std::string(maker.Message().Chars(), maker.Message().Length());
}

TEST(ExpressionMessageMaker, OtherFailuresAndTheLimitOfTheMessage) {
  EXPECT_EQ(Dispatch(std::runtime_error("x"), Stage::kParsing),
            "The expression could not be understood for an unknown reason.");
  // An int has no base class, so a handler that looked for std::exception alone would let it
  // through.
  EXPECT_EQ(Dispatch(42, Stage::kParsing), "The expression could not be understood for an unknown reason.");
  EXPECT_EQ(Dispatch(42, Stage::kCoercion), "The expression could not be converted for an unknown reason.");
  EXPECT_EQ(Dispatch(NoSuchObject(), Stage::kEvaluation),
            "The expression could not be evaluated for unknown reasons.");
  for (Stage stage : {Stage::kParsing, Stage::kCoercion, Stage::kEvaluation})
    EXPECT_EQ(Dispatch(std::bad_alloc(), stage), "There's not enough memory.");
  EXPECT_EQ(Dispatch(ControlAction(3), Stage::kEvaluation), "Inspector interrupted.");
  EXPECT_EQ(Dispatch(OwnError(), Stage::kEvaluation), "The widget is not plugged in.");

  // The prefix "User-defined error: " is 20 characters long. With a limit of 256, 236 of the 300
  // letters fit and the last 64 are dropped.
  const std::string text(300, 'z');
  const std::string message = Dispatch(UserDefinedInspectionError(text.data(), 300), Stage::kEvaluation);
  EXPECT_EQ(message.size(), 256u);
  EXPECT_EQ(message, "User-defined error: " + text.substr(0, 256 - 20));
  // A later message starts afresh.
  ExpressionMessageMaker maker;
  // Both rounds use the same maker. If the second message were added to the first, the sentence
  // would appear twice.
  for (int i = 0; i < 2; ++i) {
    try {
      throw OperationNotDefined("&");
    } catch (...) {
      maker.HandleCoercionException();
    }
  }
  EXPECT_EQ(std::string(maker.Message().Chars(), maker.Message().Length()), "The operator \"&\" is not defined.");
}

}  // namespace
