// The three handler bases that turn an engine exception, caught by a caller,
// into one typed call of a handler object.
//
// Call a dispatcher only from inside a catch block: it calls Reset(),
// rethrows the exception being handled, catches it again by the first
// matching type in the order of the engine's error tables and calls that
// type's Handle overload. The exception is then handled and the dispatcher
// returns normally. A std::exception of no listed type goes to the
// std::exception overload; anything else to the plain "other" operation.
#pragma once

#include <exception>
#include <new>

#include "ControlAction.h"
#include "InspectorErrors.h"

class ParsingExceptionHandler {
public:
  virtual ~ParsingExceptionHandler() = default;
  virtual void Reset() {}
  virtual void HandleParsingException();
  virtual void Handle(const std::bad_alloc&) = 0;
  virtual void Handle(const SingularExpressionRequired&) = 0;
  virtual void Handle(const BooleanExpressionRequired&) = 0;
  virtual void Handle(const IncompatibleTypes&) = 0;
  virtual void Handle(const ItUsedWithoutWhose&) = 0;
  virtual void Handle(const OperationNotDefined&) = 0;
  virtual void Handle(const ParsingFailure&) = 0;
  virtual void Handle(const WordTooLong&) = 0;
  virtual void Handle(const PhraseTooLong&) = 0;
  virtual void Handle(const StringConstantTooLong&) = 0;
  virtual void Handle(const UnfinishedStringConstant&) = 0;
  virtual void Handle(const StringEncodingError&) = 0;
  virtual void Handle(const IntegerConstantTooLarge&) = 0;
  virtual void Handle(const InvalidOperator&) = 0;
  virtual void Handle(const UnexpectedCharacter&) = 0;
  virtual void Handle(const TupleIndexOutOfRange&) = 0;
  virtual void Handle(const TupleIndexNotAnIntegerLiteral&) = 0;
  virtual void HandleOtherParsingException(const std::exception&) { HandleOtherParsingException(); }
  virtual void HandleOtherParsingException() = 0;
};

class CoercionExceptionHandler {
public:
  virtual ~CoercionExceptionHandler() = default;
  virtual void Reset() {}
  virtual void HandleCoercionException();
  virtual void Handle(const std::bad_alloc&) = 0;
  virtual void Handle(const ConversionHasWrongType&) = 0;
  virtual void Handle(const OperationNotDefined&) = 0;
  virtual void HandleOtherCoercionException(const std::exception&) { HandleOtherCoercionException(); }
  virtual void HandleOtherCoercionException() = 0;
};

class EvaluationExceptionHandler {
public:
  virtual ~EvaluationExceptionHandler() = default;
  virtual void Reset() {}
  virtual void HandleEvaluationException();
  virtual void Handle(const InspectorInterruption&) = 0;
  virtual void Handle(const std::bad_alloc&) = 0;
  virtual void Handle(const ArgumentDoesNotExist&) = 0;
  virtual void Handle(const ArgumentNotUnique&) = 0;
  virtual void Handle(const ValueNotConverted&) = 0;
  virtual void Handle(const NoInspectorContext&) = 0;
  virtual void Handle(const UserDefinedInspectionError&) = 0;
  virtual void Handle(const InspectorDefinedError&) = 0;
  virtual void Handle(const CannotEvaluateNow&) = 0;
  virtual void HandleOtherEvaluationException(const std::exception&) { HandleOtherEvaluationException(); }
  virtual void HandleOtherEvaluationException() = 0;
};
