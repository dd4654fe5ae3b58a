// The sixteen entry points of the evaluation engine library, as the host
// resolves them by name, and the value record they hand back.
//
// An expression is an opaque handle made on a context. Text is added in
// pieces, ended, optionally coerced ("boolean" or "string"), then its values
// are read in order. Any call may throw the classes of InspectorErrors.h, and
// an evaluation passes on unchanged whatever the context's words or its
// interrupter throw; the handle stays usable after a throw (reset it, or read
// its values again).
#pragma once

#include <cstdint>

#include "Data.h"
#include "InspectionFingerprint.h"

class InspectorContext;
struct InspectorExpression;

// One value: its bytes (a boolean is one byte, 0 or 1) and their count. It
// stays valid until the next call on the same handle.
struct InspectorValue {
  const char* m_bytes;
  std::uint32_t m_length;
};

extern "C" {
InspectorExpression* Create_New_Inspector_Expression(InspectorContext* context);
void Delete_Inspector_Expression(InspectorExpression* expression);
void Add_Text_To_Inspector_Expression(InspectorExpression* expression, const char* text, unsigned long length);
void End_Text_Of_Inspector_Expression(InspectorExpression* expression);
void Coerce_Inspector_Expression(InspectorExpression* expression, const char* typeName, const char* typeName2);
const InspectorValue* First_Value_Of_Inspector_Expression(InspectorExpression* expression);
const InspectorValue* Next_Value_Of_Inspector_Expression(InspectorExpression* expression);
const InspectorValue* First_Value_Of_Inspector_Expression_With_Fingerprint(InspectorExpression* expression,
                                                                            InspectionFingerprint* fingerprint);
const InspectorValue* Next_Value_Of_Inspector_Expression_With_Fingerprint(InspectorExpression* expression,
                                                                           InspectionFingerprint* fingerprint);
bool Inspector_Expression_Seems_Unchanged(InspectorExpression* expression, InspectionFingerprint fingerprint);
void Reset_Inspector_Expression(InspectorExpression* expression);
void Clear_Inspector_Caches(InspectorContext* context);
bool Is_Inspector_Expression_Plural(InspectorExpression* expression);
bool Is_Inspector_Expression_Singular(InspectorExpression* expression);
void Precoercion_Type_Name_Of_Inspector_Expression(InspectorExpression* expression, ConstData* typeName);
bool Fingerprint_Seems_Unchanged(const InspectionFingerprint* fingerprint, InspectorContext* context);
}

// The types of the entry points, for hosts that resolve them with dlsym.
namespace inspectorengine {
typedef decltype(&Create_New_Inspector_Expression) CreateFunction;
typedef decltype(&Delete_Inspector_Expression) DeleteFunction;
typedef decltype(&Add_Text_To_Inspector_Expression) AddTextFunction;
typedef decltype(&End_Text_Of_Inspector_Expression) EndTextFunction;
typedef decltype(&Coerce_Inspector_Expression) CoerceFunction;
typedef decltype(&First_Value_Of_Inspector_Expression) FirstValueFunction;
typedef decltype(&Next_Value_Of_Inspector_Expression) NextValueFunction;
typedef decltype(&First_Value_Of_Inspector_Expression_With_Fingerprint) FirstValueWithFingerprintFunction;
typedef decltype(&Next_Value_Of_Inspector_Expression_With_Fingerprint) NextValueWithFingerprintFunction;
typedef decltype(&Inspector_Expression_Seems_Unchanged) SeemsUnchangedFunction;
typedef decltype(&Reset_Inspector_Expression) ResetFunction;
typedef decltype(&Clear_Inspector_Caches) ClearCachesFunction;
typedef decltype(&Is_Inspector_Expression_Plural) IsPluralFunction;
typedef decltype(&Is_Inspector_Expression_Singular) IsSingularFunction;
typedef decltype(&Precoercion_Type_Name_Of_Inspector_Expression) PrecoercionTypeNameFunction;
typedef decltype(&Fingerprint_Seems_Unchanged) FingerprintSeemsUnchangedFunction;

// The sixteen names, in the order above.
constexpr const char* kEntryPointNames[16] = {
    "Create_New_Inspector_Expression",
    "Delete_Inspector_Expression",
    "Add_Text_To_Inspector_Expression",
    "End_Text_Of_Inspector_Expression",
    "Coerce_Inspector_Expression",
    "First_Value_Of_Inspector_Expression",
    "Next_Value_Of_Inspector_Expression",
    "First_Value_Of_Inspector_Expression_With_Fingerprint",
    "Next_Value_Of_Inspector_Expression_With_Fingerprint",
    "Inspector_Expression_Seems_Unchanged",
    "Reset_Inspector_Expression",
    "Clear_Inspector_Caches",
    "Is_Inspector_Expression_Plural",
    "Is_Inspector_Expression_Singular",
    "Precoercion_Type_Name_Of_Inspector_Expression",
    "Fingerprint_Seems_Unchanged",
};
}  // namespace inspectorengine
