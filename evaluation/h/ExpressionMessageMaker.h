// ExpressionMessageMaker: the fixed English message of an engine exception.
//
// Use it through one of the three dispatchers inside a catch block; the
// message is then Message(). It holds at most 256 bytes: whatever does not
// fit is dropped. Every Handle first empties the message (the dispatcher's
// Reset).
#pragma once

#include <cstdint>

#include "Data.h"
#include "ExceptionHandlers.h"

class ExpressionMessageMaker : public ParsingExceptionHandler,
                               public CoercionExceptionHandler,
                               public EvaluationExceptionHandler {
public:
  static constexpr std::uint32_t kCapacity = 256;

  ConstData Message() const { return ConstData(m_buffer, m_position); }
  // The last exception handled was an InspectorInterruption.
  bool Interrupted() const { return m_interrupted; }
  void Reset() override {
    m_position = 0;
    m_interrupted = false;
  }

  // Parsing.
  void Handle(const std::bad_alloc&) override;
  void Handle(const SingularExpressionRequired&) override;
  void Handle(const BooleanExpressionRequired&) override;
  void Handle(const IncompatibleTypes&) override;
  void Handle(const ItUsedWithoutWhose&) override;
  void Handle(const OperationNotDefined&) override;
  void Handle(const ParsingFailure&) override;
  void Handle(const WordTooLong&) override;
  void Handle(const PhraseTooLong&) override;
  void Handle(const StringConstantTooLong&) override;
  void Handle(const UnfinishedStringConstant&) override;
  void Handle(const StringEncodingError&) override;
  void Handle(const IntegerConstantTooLarge&) override;
  void Handle(const InvalidOperator&) override;
  void Handle(const UnexpectedCharacter&) override;
  void Handle(const TupleIndexOutOfRange&) override;
  void Handle(const TupleIndexNotAnIntegerLiteral&) override;
  void HandleOtherParsingException() override;
  // Coercion.
  void Handle(const ConversionHasWrongType&) override;
  void HandleOtherCoercionException() override;
  // Evaluation.
  void Handle(const InspectorInterruption&) override;
  void Handle(const ArgumentDoesNotExist&) override;
  void Handle(const ArgumentNotUnique&) override;
  void Handle(const ValueNotConverted&) override;
  void Handle(const NoInspectorContext&) override;
  void Handle(const UserDefinedInspectionError&) override;
  void Handle(const InspectorDefinedError&) override;
  void Handle(const CannotEvaluateNow&) override;
  void HandleOtherEvaluationException() override;

private:
  // Empties the message and appends text.
  void Say(ConstData text);
  // Appends what fits.
  void Append(ConstData text);

  char m_buffer[kCapacity];
  std::uint32_t m_position = 0;
  bool m_interrupted = false;
};
