/*
 * Builds a readable message for each kind of parsing, coercion and evaluation failure. Say starts
 * a new message and Append extends it, both writing into one buffer of fixed capacity. A handler
 * with variable parts therefore calls Say once and then Append, since a second Say would discard
 * the text so far. An interruption also sets a flag, so that it can be told from an ordinary
 * error.
 */
#include "ExpressionMessageMaker.h"

#include <cstdio>
#include <cstring>

// Copies what fits and silently drops the rest: with 2 bytes free, a text of 5 adds its first 2.
// No terminator is written, so m_position alone marks the end.
void ExpressionMessageMaker::Append(ConstData text) {
  std::size_t n = text.Length();
  // Comparing with the space left avoids overflow in a sum; it relies on m_position never
  // exceeding kCapacity.
  if (n > kCapacity - m_position) n = kCapacity - m_position;
  // An empty text may have no valid pointer, which memcpy must not be given even for zero bytes.
  if (n) std::memcpy(m_buffer + m_position, text.Chars(), n);
  m_position += static_cast<std::uint32_t>(n);
}

void ExpressionMessageMaker::Say(ConstData text) {
  Reset();
  Append(text);
}

// Append copies into the existing buffer, which suits a moment when memory has run out.
void ExpressionMessageMaker::Handle(const std::bad_alloc&) { Say("There's not enough memory."); }
void ExpressionMessageMaker::Handle(const SingularExpressionRequired&) { Say("A singular expression is required."); }
void ExpressionMessageMaker::Handle(const BooleanExpressionRequired&) { Say("A boolean expression is required."); }
void ExpressionMessageMaker::Handle(const IncompatibleTypes&) { Say("Incompatible types."); }
void ExpressionMessageMaker::Handle(const ItUsedWithoutWhose&) { Say("\"It\" used outside of \"whose\" clause."); }
void ExpressionMessageMaker::Handle(const OperationNotDefined& e) {
  Say("The operator \"");
  // A very long operator name can use up the buffer, and the closing words are then cut.
  Append(ConstData(e.OperatorName()));
  Append("\" is not defined.");
}
void ExpressionMessageMaker::Handle(const ParsingFailure&) { Say("This expression could not be parsed."); }
void ExpressionMessageMaker::Handle(const WordTooLong&) { Say("This expression has a very long word."); }
void ExpressionMessageMaker::Handle(const PhraseTooLong&) { Say("This expression has a very long phrase."); }
void ExpressionMessageMaker::Handle(const StringConstantTooLong&) { Say("This expression has a very long string."); }
void ExpressionMessageMaker::Handle(const UnfinishedStringConstant&) {
  Say("A string constant had no ending quotation mark.");
}
void ExpressionMessageMaker::Handle(const StringEncodingError&) {
  Say("A string constant had an improper %-sequence.");
}
void ExpressionMessageMaker::Handle(const IntegerConstantTooLarge&) { Say("An integer constant was too large."); }
void ExpressionMessageMaker::Handle(const InvalidOperator&) { Say("This expression has strange punctuation."); }
void ExpressionMessageMaker::Handle(const UnexpectedCharacter&) {
  Say("This expression contained a character which is not allowed.");
}
void ExpressionMessageMaker::Handle(const TupleIndexOutOfRange& e) {
  // The longest 64-bit value takes 20 characters with its sign, plus the terminator, so 24 is
  // enough.
  char number[24];
  std::snprintf(number, sizeof number, "%lld", static_cast<long long>(e.Index()));
  Say("The tuple index ");
  Append(number);
  Append(" is out of range.");
}
void ExpressionMessageMaker::Handle(const TupleIndexNotAnIntegerLiteral&) {
  Say("This expression contained a tuple index which was not an integer literal.");
}
// Last resort, when no typed clause matched the exception.
void ExpressionMessageMaker::HandleOtherParsingException() {
  Say("The expression could not be understood for an unknown reason.");
}
void ExpressionMessageMaker::Handle(const ConversionHasWrongType& e) {
  Say("The conversion \"as ");
  Append(ConstData(e.TypeName()));
  Append("\" does not produce the required type.");
}
void ExpressionMessageMaker::HandleOtherCoercionException() {
  Say("The expression could not be converted for an unknown reason.");
}
void ExpressionMessageMaker::Handle(const InspectorInterruption&) {
  Say("Inspector interrupted.");
  // Set after Say, so that the Reset inside Say cannot undo it.
  m_interrupted = true;
}
void ExpressionMessageMaker::Handle(const ArgumentDoesNotExist&) {
  Say("Singular expression refers to nonexistent object.");
}
void ExpressionMessageMaker::Handle(const ArgumentNotUnique&) {
  Say("Singular expression refers to non-unique object.");
}
void ExpressionMessageMaker::Handle(const ValueNotConverted&) { Say("Could not convert value to required type."); }
void ExpressionMessageMaker::Handle(const NoInspectorContext&) { Say("No inspector context."); }
void ExpressionMessageMaker::Handle(const UserDefinedInspectionError& e) {
  Say("User-defined error: ");
  // The length is passed explicitly, so the text need not end in a zero byte.
  Append(ConstData(e.Text(), e.TextLength()));
}
// The wording comes from the exception itself and is copied, so it outlives that object.
void ExpressionMessageMaker::Handle(const InspectorDefinedError& e) { Say(e.Message()); }
void ExpressionMessageMaker::Handle(const CannotEvaluateNow&) {
  Say("Cannot evaluate expression now or in this context.");
}
void ExpressionMessageMaker::HandleOtherEvaluationException() {
  Say("The expression could not be evaluated for unknown reasons.");
}
