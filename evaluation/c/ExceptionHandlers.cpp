/*
 * Turns the exception now being handled into a call on a typed Handle overload. Each entry point
 * calls Reset, rethrows the current exception and lets the first matching clause pick the
 * overload, with two fallbacks for the rest. They must be called from inside a catch block,
 * because a bare throw with no active exception ends the program through std::terminate.
 */
#include "ExceptionHandlers.h"

// Expands to a catch clause, so it can only follow a try block or another clause.
#define KLD_HANDLE(Type) \
  catch (const Type& e) { Handle(e); }

void ParsingExceptionHandler::HandleParsingException() {
  Reset();
  try {
    throw;
  }
  // Typed clauses must stay above the std::exception one, which would otherwise take bad_alloc
  // first.
  KLD_HANDLE(std::bad_alloc)
  KLD_HANDLE(SingularExpressionRequired)
  KLD_HANDLE(BooleanExpressionRequired)
  KLD_HANDLE(IncompatibleTypes)
  KLD_HANDLE(ItUsedWithoutWhose)
  KLD_HANDLE(OperationNotDefined)
  KLD_HANDLE(ParsingFailure)
  KLD_HANDLE(WordTooLong)
  KLD_HANDLE(PhraseTooLong)
  KLD_HANDLE(StringConstantTooLong)
  KLD_HANDLE(UnfinishedStringConstant)
  KLD_HANDLE(StringEncodingError)
  KLD_HANDLE(IntegerConstantTooLarge)
  KLD_HANDLE(InvalidOperator)
  KLD_HANDLE(UnexpectedCharacter)
  KLD_HANDLE(TupleIndexOutOfRange)
  KLD_HANDLE(TupleIndexNotAnIntegerLiteral)
  catch (const std::exception& e) {
    HandleOtherParsingException(e);
  } catch (...) {
    // Reached by thrown objects that do not derive from std::exception.
    HandleOtherParsingException();
  }
}

void CoercionExceptionHandler::HandleCoercionException() {
  Reset();
  try {
    throw;
  }
  KLD_HANDLE(std::bad_alloc)
  KLD_HANDLE(ConversionHasWrongType)
  KLD_HANDLE(OperationNotDefined)
  catch (const std::exception& e) {
    HandleOtherCoercionException(e);
  } catch (...) {
    HandleOtherCoercionException();
  }
}

void EvaluationExceptionHandler::HandleEvaluationException() {
  Reset();
  try {
    throw;
  }
  // Has its own clause so that an interruption stays distinguishable from a failed evaluation.
  KLD_HANDLE(InspectorInterruption)
  KLD_HANDLE(std::bad_alloc)
  KLD_HANDLE(ArgumentDoesNotExist)
  KLD_HANDLE(ArgumentNotUnique)
  KLD_HANDLE(ValueNotConverted)
  KLD_HANDLE(NoInspectorContext)
  KLD_HANDLE(UserDefinedInspectionError)
  KLD_HANDLE(InspectorDefinedError)
  KLD_HANDLE(CannotEvaluateNow)
  // NoSuchObject and every other std::exception.
  catch (const std::exception& e) {
    HandleOtherEvaluationException(e);
  } catch (...) {
    HandleOtherEvaluationException();
  }
}
