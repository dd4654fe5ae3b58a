// The parser of the engine's language (Language.md): text to a typed tree.
//
// Lexing and parsing run when the text is ended; every failure is one of the
// parsing classes of InspectorErrors.h, and every bound of EngineValue.h is
// checked before memory grows past it. Types are checked here, so that an
// expression that parses cannot fail for its types while it is evaluated.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "EngineValue.h"
#include "EvaluationScope.h"

namespace engine {

class Node {
public:
  Node(ValueType type, bool plural) : m_type(type), m_plural(plural) {}
  virtual ~Node() = default;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  // Appends the node's values to out: exactly one unless the node is plural.
  virtual void Evaluate(EvaluationScope& scope, std::vector<Value>& out) const = 0;
  // As Evaluate, for the whole expression: a plural whose item fails after
  // earlier items gave values keeps those values and returns the failure in
  // late instead of throwing it.
  virtual void EvaluateWhole(EvaluationScope& scope, std::vector<Value>& out, std::exception_ptr& late) const {
    (void)late;
    Evaluate(scope, out);
  }

  ValueType m_type;
  bool m_plural;
};

struct ParsedExpression {
  std::unique_ptr<Node> m_root;
  // The text raises ConversionHasWrongType when it is coerced.
  bool m_raiseWhenCoerced = false;
};

ParsedExpression ParseExpression(const std::string& text);

// The class names that the word raise throws, and where: at parsing, at
// coercion or at evaluation; false for a name it does not know.
enum class RaiseStage { Parsing, Coercion, Evaluation };
bool RaiseStageOf(const std::string& name, RaiseStage& stage);
// Throws the named class (parsing or evaluation stage).
[[noreturn]] void Raise(const std::string& name);

}  // namespace engine
