// The error classes of the evaluation engine, shared by the engine and its
// hosts: the engine throws them and the host catches them by type.
//
// Both sides compile these classes from this one header. They are wholly
// inline and have external linkage, so every module carries an equal copy
// of each class's type information and a catch in the host matches a throw
// in the engine even where the engine hides its own symbols. Never move one
// of them into an anonymous namespace or a local scope: that breaks the
// match across modules.
//
// Parsing failures come from Add_Text and End_Text, coercion failures from
// Coerce, evaluation failures from the value calls. what() gives the class
// name; the fields that the host's messages read are the operator's name
// (OperationNotDefined), the type name (ConversionHasWrongType), the tuple
// index (TupleIndexOutOfRange), the text of a user-defined error and the
// message of an inspector-defined one.
#pragma once

#include <cstdint>
#include <string>

#include "Exceptions.h"

// Parsing.
DECLARE_EXCEPTION(SingularExpressionRequired, DebuggableException);
DECLARE_EXCEPTION(BooleanExpressionRequired, DebuggableException);
DECLARE_EXCEPTION(IncompatibleTypes, DebuggableException);
DECLARE_EXCEPTION(ItUsedWithoutWhose, DebuggableException);
DECLARE_EXCEPTION(ParsingFailure, DebuggableException);
DECLARE_EXCEPTION(WordTooLong, DebuggableException);
DECLARE_EXCEPTION(PhraseTooLong, DebuggableException);
DECLARE_EXCEPTION(StringConstantTooLong, DebuggableException);
DECLARE_EXCEPTION(UnfinishedStringConstant, DebuggableException);
DECLARE_EXCEPTION(StringEncodingError, DebuggableException);
DECLARE_EXCEPTION(IntegerConstantTooLarge, DebuggableException);
DECLARE_EXCEPTION(InvalidOperator, DebuggableException);
DECLARE_EXCEPTION(UnexpectedCharacter, DebuggableException);
DECLARE_EXCEPTION(TupleIndexNotAnIntegerLiteral, DebuggableException);

// An operator (or conversion) applied where it is not defined; parsing and
// coercion both throw it.
class OperationNotDefined : public DebuggableException {
public:
  explicit OperationNotDefined(std::string name) : m_name(std::move(name)) {}
  const char* what() const noexcept override { return "OperationNotDefined"; }
  // The operator's name as written ("+", "as integer").
  const std::string& OperatorName() const { return m_name; }

private:
  std::string m_name;
};

class TupleIndexOutOfRange : public DebuggableException {
public:
  explicit TupleIndexOutOfRange(std::int64_t index) : m_index(index) {}
  const char* what() const noexcept override { return "TupleIndexOutOfRange"; }
  std::int64_t Index() const { return m_index; }

private:
  std::int64_t m_index;
};

// Coercion.
class ConversionHasWrongType : public DebuggableException {
public:
  explicit ConversionHasWrongType(std::string typeName) : m_typeName(std::move(typeName)) {}
  const char* what() const noexcept override { return "ConversionHasWrongType"; }
  // The type the expression was to be converted to ("boolean").
  const std::string& TypeName() const { return m_typeName; }

private:
  std::string m_typeName;
};

// Evaluation.
DECLARE_EXCEPTION(ArgumentDoesNotExist, DebuggableException);
DECLARE_EXCEPTION(ArgumentNotUnique, DebuggableException);
DECLARE_EXCEPTION(ValueNotConverted, DebuggableException);
DECLARE_EXCEPTION(NoInspectorContext, DebuggableException);
DECLARE_EXCEPTION(CannotEvaluateNow, DebuggableException);
DECLARE_EXCEPTION(NoSuchObject, DebuggableException);

// The error an expression raises itself; its text is a 32-bit length and
// that many bytes (NUL bytes allowed).
class UserDefinedInspectionError : public DebuggableException {
public:
  UserDefinedInspectionError(const char* text, std::uint32_t length) : m_text(text, length) {}
  const char* what() const noexcept override { return "UserDefinedInspectionError"; }
  std::uint32_t TextLength() const { return static_cast<std::uint32_t>(m_text.size()); }
  const char* Text() const { return m_text.data(); }

private:
  std::string m_text;
};

// The base of errors that an inspector (a callback of the context, or an
// inspector library) defines; each subclass gives its own message.
class InspectorDefinedError : public DebuggableException {
public:
  const char* what() const noexcept override { return "InspectorDefinedError"; }
  virtual const char* Message() const noexcept = 0;
};
