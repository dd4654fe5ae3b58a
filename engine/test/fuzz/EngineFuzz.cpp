// libFuzzer target for the engine: the input is an expression text, fed in
// pieces of varying size through the whole call sequence of a host: create,
// add, end, plural and singular, type name, coerce, values with a
// fingerprint, both unchanged questions, plain values, reset and reuse.
//
// The engine may refuse a text only with the classes of InspectorErrors.h
// (or std::bad_alloc, or the test interrupter's ControlAction, which caps
// long words); anything else escapes and the fuzzer reports it. A broken
// rule throws std::logic_error: plural and singular disagree, a value is
// above the 1 MiB bound, a boolean value is not one byte 0 or 1, the two
// unchanged questions disagree, or an evaluation that its fingerprint calls
// unchanged gives other values when it is read again.
#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "ControlAction.h"
#include "EngineLibrary.h"
#include "InspectorErrors.h"
#include "TestInspectorContext.h"

namespace enginefuzz {

using enginetest::EngineLibrary;

inline void Check(bool condition, const char* rule) {
  if (!condition) throw std::logic_error(rule);
}

std::vector<std::string> ReadValues(EngineLibrary& engine, InspectorExpression* expression,
                                    InspectionFingerprint* fingerprint, bool boolean) {
  std::vector<std::string> values;
  const InspectorValue* value = fingerprint ? engine.FirstValueWithFingerprint(expression, fingerprint)
                                            : engine.FirstValue(expression);
  for (; value; value = fingerprint ? engine.NextValueWithFingerprint(expression, fingerprint)
                                    : engine.NextValue(expression)) {
    Check(value->m_length <= (1u << 20), "a value larger than any value may be");
    if (boolean) Check(value->m_length == 1 && value->m_bytes[0] <= 1, "a boolean value is one byte, 0 or 1");
    values.emplace_back(value->m_bytes, value->m_length);
  }
  return values;
}

void Run(EngineLibrary& engine, enginetest::TestInspectorContext& context, InspectorExpression* expression,
         const std::string& text) {
  // Piece sizes from the text itself, 1 to 97 bytes.
  std::uint32_t seed = 2166136261u;
  for (unsigned char c : text) seed = (seed ^ c) * 16777619u;
  for (std::size_t at = 0, i = 0; at < text.size(); ++i) {
    const std::size_t length = std::min<std::size_t>(text.size() - at, 1 + ((seed >> (i % 4 * 8)) & 0xFF) % 97);
    engine.AddText(expression, text.data() + at, length);
    at += length;
  }
  engine.EndText(expression);
  Check(engine.IsPlural(expression) != engine.IsSingular(expression), "plural and singular disagree");
  ConstData typeName;
  engine.PrecoercionTypeName(expression, &typeName);
  const bool boolean = std::string(typeName.Chars(), typeName.Length()) == "boolean";
  const char* coercion = boolean ? "boolean" : "string";
  engine.Coerce(expression, coercion, coercion);

  InspectionFingerprint fingerprint = InspectionFingerprint::Zero();
  const std::vector<std::string> first = ReadValues(engine, expression, &fingerprint, boolean);
  Check(!fingerprint.IsEmpty(), "the engine handed out the empty fingerprint");
  const bool unchanged = engine.SeemsUnchanged(expression, fingerprint);
  Check(engine.FingerprintSeemsUnchanged(&fingerprint, &context) == unchanged, "the two unchanged questions disagree");
  const std::vector<std::string> again = ReadValues(engine, expression, nullptr, boolean);
  if (unchanged) Check(again == first, "an unchanged result changed");
}

}  // namespace enginefuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  enginetest::EngineLibrary& engine = enginetest::EngineLibrary::Main();
  if (!engine.Loaded()) throw std::logic_error("the engine does not load: " + engine.Error());
  const std::string text(reinterpret_cast<const char*>(data), size);
  enginetest::TestInspectorContext context;
  context.m_throwOnCall = 20000;
  InspectorExpression* expression = engine.Create(&context);
  for (int round = 0; round < 2; ++round) {
    try {
      enginefuzz::Run(engine, context, expression, text);
    } catch (const SingularExpressionRequired&) {
    } catch (const BooleanExpressionRequired&) {
    } catch (const IncompatibleTypes&) {
    } catch (const ItUsedWithoutWhose&) {
    } catch (const OperationNotDefined&) {
    } catch (const ParsingFailure&) {
    } catch (const WordTooLong&) {
    } catch (const PhraseTooLong&) {
    } catch (const StringConstantTooLong&) {
    } catch (const UnfinishedStringConstant&) {
    } catch (const StringEncodingError&) {
    } catch (const IntegerConstantTooLarge&) {
    } catch (const InvalidOperator&) {
    } catch (const UnexpectedCharacter&) {
    } catch (const TupleIndexOutOfRange&) {
    } catch (const TupleIndexNotAnIntegerLiteral&) {
    } catch (const ConversionHasWrongType&) {
    } catch (const ArgumentDoesNotExist&) {
    } catch (const ArgumentNotUnique&) {
    } catch (const ValueNotConverted&) {
    } catch (const NoInspectorContext&) {
    } catch (const UserDefinedInspectionError&) {
    } catch (const CannotEvaluateNow&) {
    } catch (const NoSuchObject&) {
    } catch (const ControlAction&) {
    } catch (const std::bad_alloc&) {
    }
    engine.Reset(expression);
  }
  engine.Delete(expression);
  return 0;
}
