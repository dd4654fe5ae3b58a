// The sixteen entry points over one expression handle.
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "EngineTestLog.h"
#include "EngineWords.h"
#include "ExpressionParser.h"
#include "FingerprintTable.h"
#include "InspectorEngine.h"
#include "InspectorErrors.h"

#define KLD_ENGINE_EXPORT __attribute__((visibility("default")))

// One expression from text to values. Text is added in pieces, ended once, which parses it, then
// optionally coerced and evaluated as often as wanted. Evaluate computes all values at once, and
// Next only walks through them. Reset takes the handle back to collecting text for the same
// context.
struct InspectorExpression {
  explicit InspectorExpression(InspectorContext* context) : m_context(context) {}

  // m_textHash may stay stale here: it is compared only when a root exists, and ending the text
  // sets it before the root.
  void Reset() {
    m_cannedError = false;
    m_text.clear();
    m_ended = false;
    m_parsed = engine::ParsedExpression();
    m_toString = false;
    ClearValues();
  }
  // Ends the life of every InspectorValue pointer handed out so far, since they point into
  // m_values.
  void ClearValues() {
    m_lateFailure = nullptr;
    m_bytes.clear();
    m_values.clear();
    m_next = 0;
  }
  // Throws both before the text is ended and after a failed parse, so callers need no check of
  // their own.
  const engine::Node& Root() const {
    if (!m_parsed.m_root) throw ParsingFailure();
    return *m_parsed.m_root;
  }

  // With a fingerprint the evaluation is all or nothing: a failing plural item throws at once.
  // Without one, the failure may be kept for Next. Old values are dropped first, so after any
  // throw from here on Next cannot return results of an earlier evaluation.
  const InspectorValue* Evaluate(InspectionFingerprint* fingerprint) {
    ClearValues();
    const engine::Node& root = Root();
    if (m_cannedError) throw NoSuchObject();
    engine::EvaluationScope scope(m_context, fingerprint != nullptr);
    std::vector<engine::Value> values;
    try {
      if (fingerprint) {
        root.Evaluate(scope, values);
      } else {
        // The values of a plural's items before a failing item are handed
        // out first; the failure comes from the Next call after them.
        root.EvaluateWhole(scope, values, m_lateFailure);
      }
    } catch (...) {
      // Also drops a late failure, so a Next call after this throw returns null.
      ClearValues();
      throw;
    }
    // The hash covers the typed values and not their output bytes, so coercing to string does not
    // change it.
    std::uint64_t resultHash = engine::Hash(nullptr, 0);
    m_bytes.reserve(values.size());
    for (const engine::Value& value : values) {
      resultHash = engine::HashValue(value, resultHash);
      // An uncoerced true becomes the single byte 1; coerced to string it becomes the four bytes
      // "True".
      if (m_toString || value.m_type != engine::ValueType::Boolean)
        m_bytes.push_back(engine::AsText(value));
      else
        m_bytes.push_back(std::string(1, value.m_boolean ? '\1' : '\0'));
    }
    // A second pass, because a growing m_bytes could move its strings, and short strings may keep
    // their characters inside the moved object.
    for (const std::string& bytes : m_bytes)
      m_values.push_back(InspectorValue{bytes.data(), static_cast<std::uint32_t>(bytes.size())});
    // Written only after everything else has succeeded, so a throw leaves the caller's fingerprint
    // as it was.
    if (fingerprint)
      *fingerprint = engine::FingerprintTable::The().Store(m_textHash, resultHash, scope.Volatile(), scope.Inspections());
    return Next();
  }

  // With two values and a late failure, the first call gives value one, the next gives value two,
  // the third throws and the fourth returns null.
  const InspectorValue* Next() {
    if (m_next < m_values.size()) return &m_values[m_next++];
    if (m_lateFailure) {
      // The member is emptied before the rethrow leaves the function, so the failure is thrown
      // just once.
      std::exception_ptr failure = m_lateFailure;
      m_lateFailure = nullptr;
      std::rethrow_exception(failure);
    }
    return nullptr;
  }

  // Borrowed: the handle never deletes it, and evaluations and fingerprint checks use it.
  InspectorContext* m_context;
  std::string m_text;
  bool m_ended = false;
  bool m_cannedError = false;
  engine::ParsedExpression m_parsed;
  std::uint64_t m_textHash = 0;
  bool m_toString = false;
  std::vector<std::string> m_bytes;
  std::vector<InspectorValue> m_values;
  std::size_t m_next = 0;
  std::exception_ptr m_lateFailure;
};

namespace {

// Turns a null handle into the same exception as unparsed text, before any member is touched.
InspectorExpression& Handle(InspectorExpression* expression) {
  if (!expression) throw ParsingFailure();
  return *expression;
}

}  // namespace

extern "C" {

// The caller owns the handle and gives it back through Delete_Inspector_Expression, which accepts
// null.
KLD_ENGINE_EXPORT InspectorExpression* Create_New_Inspector_Expression(InspectorContext* context) {
  return new InspectorExpression(context);
}

KLD_ENGINE_EXPORT void Delete_Inspector_Expression(InspectorExpression* expression) { delete expression; }

KLD_ENGINE_EXPORT void Add_Text_To_Inspector_Expression(InspectorExpression* expression, const char* text,
                                                         unsigned long length) {
  InspectorExpression& self = Handle(expression);
  if (self.m_ended) throw ParsingFailure();
  // Comes before the null check, so a null text with length 0 is accepted.
  if (length == 0) return;
  if (!text) throw ParsingFailure();
  // Subtracting cannot wrap, since m_text never exceeds the bound, whereas adding a huge length
  // could. With 1048570 bytes held, 6 more fit and 7 throw.
  if (length > engine::kMaxTextBytes - self.m_text.size()) throw PhraseTooLong();
  self.m_text.append(text, length);
}

KLD_ENGINE_EXPORT void End_Text_Of_Inspector_Expression(InspectorExpression* expression) {
  InspectorExpression& self = Handle(expression);
  if (self.m_ended) return;
  // Set before parsing, so ending again after a parse failure does nothing; only Reset lets the
  // handle take new text.
  self.m_ended = true;
  engine::TestLogLine("ended ", self.m_text);
  self.m_textHash = engine::Hash(self.m_text.data(), self.m_text.size());
  // Canned results still parse a boolean constant, so type queries and coercion find a root. The
  // hash above stays that of the text given.
  switch (engine::FindCannedResult(self.m_text)) {
    case engine::CannedResult::cNone:
      self.m_parsed = engine::ParseExpression(self.m_text);
      break;
    case engine::CannedResult::cTrue:
      self.m_parsed = engine::ParseExpression("true");
      break;
    case engine::CannedResult::cFalse:
      self.m_parsed = engine::ParseExpression("false");
      break;
    case engine::CannedResult::cError:
      // Fails when its values are asked for, as an evaluation error does.
      self.m_parsed = engine::ParseExpression("true");
      self.m_cannedError = true;
      break;
  }
}

KLD_ENGINE_EXPORT void Coerce_Inspector_Expression(InspectorExpression* expression, const char* typeName,
                                                    const char*) {
  InspectorExpression& self = Handle(expression);
  const engine::Node& root = self.Root();
  const std::string name = typeName ? typeName : "";
  // Tested before the name is looked at, so such a text fails for every target type.
  if (self.m_parsed.m_raiseWhenCoerced) throw ConversionHasWrongType(name);
  if (name == "boolean") {
    // A root of type Nothing passes too.
    if (root.m_type != engine::ValueType::Boolean && root.m_type != engine::ValueType::Nothing)
      throw ConversionHasWrongType(name);
    // Undoes an earlier coercion to string, so the last successful coercion decides the output
    // form.
    self.m_toString = false;
  } else if (name == "string") {
    self.m_toString = true;
  } else {
    throw OperationNotDefined("as " + name);
  }
}

KLD_ENGINE_EXPORT const InspectorValue* First_Value_Of_Inspector_Expression(InspectorExpression* expression) {
  return Handle(expression).Evaluate(nullptr);
}

KLD_ENGINE_EXPORT const InspectorValue* Next_Value_Of_Inspector_Expression(InspectorExpression* expression) {
  return Handle(expression).Next();
}

KLD_ENGINE_EXPORT const InspectorValue* First_Value_Of_Inspector_Expression_With_Fingerprint(
    InspectorExpression* expression, InspectionFingerprint* fingerprint) {
  // Stands in for a null argument, so the evaluation still records and throws plural failures at
  // once.
  InspectionFingerprint ignored;
  return Handle(expression).Evaluate(fingerprint ? fingerprint : &ignored);
}

KLD_ENGINE_EXPORT const InspectorValue* Next_Value_Of_Inspector_Expression_With_Fingerprint(
    InspectorExpression* expression, InspectionFingerprint*) {
  // The fingerprint was complete after the first call, as Evaluate had already computed every
  // value.
  return Handle(expression).Next();
}

KLD_ENGINE_EXPORT bool Inspector_Expression_Seems_Unchanged(InspectorExpression* expression,
                                                             InspectionFingerprint fingerprint) {
  InspectorExpression& self = Handle(expression);
  if (!self.m_parsed.m_root) return false;
  std::uint64_t textHash = 0;
  std::vector<engine::Inspection> inspections;
  // A fingerprint made from another text is refused even if its inspections would still agree.
  if (!engine::FingerprintTable::The().Find(fingerprint, textHash, inspections) || textHash != self.m_textHash)
    return false;
  return engine::InspectionsUnchanged(self.m_context, inspections);
}

KLD_ENGINE_EXPORT void Reset_Inspector_Expression(InspectorExpression* expression) { Handle(expression).Reset(); }

// The engine caches no inspection results: every fingerprint is checked
// against the system afresh, so there is nothing to drop.
KLD_ENGINE_EXPORT void Clear_Inspector_Caches(InspectorContext*) {}

KLD_ENGINE_EXPORT bool Is_Inspector_Expression_Plural(InspectorExpression* expression) {
  return Handle(expression).Root().m_plural;
}

#ifndef KLD_ENGINE_WITHOUT_SINGULAR
// The exact opposite of the plural answer, with the same throw when there is no root.
KLD_ENGINE_EXPORT bool Is_Inspector_Expression_Singular(InspectorExpression* expression) {
  return !Handle(expression).Root().m_plural;
}
#endif

KLD_ENGINE_EXPORT void Precoercion_Type_Name_Of_Inspector_Expression(InspectorExpression* expression,
                                                                      ConstData* typeName) {
  // This is the type before coercion: an integer expression coerced to string still reports
  // "integer". A missing root throws even when typeName is null.
  const engine::Node& root = Handle(expression).Root();
  if (typeName) *typeName = ConstData(engine::TypeName(root.m_type));
}

// Has no expression to compare with, so the text hash found is ignored and only the inspections
// decide. Null or unknown fingerprints give false.
KLD_ENGINE_EXPORT bool Fingerprint_Seems_Unchanged(const InspectionFingerprint* fingerprint,
                                                    InspectorContext* context) {
  bool unchanged = false;
  std::uint64_t textHash = 0;
  std::vector<engine::Inspection> inspections;
  if (fingerprint && engine::FingerprintTable::The().Find(*fingerprint, textHash, inspections))
    unchanged = engine::InspectionsUnchanged(context, inspections);
  // Reached for both answers, but not when an inspection throws.
  engine::TestLogLine("fingerprint ", unchanged ? "1" : "0");
  return unchanged;
}

}  // extern "C"
