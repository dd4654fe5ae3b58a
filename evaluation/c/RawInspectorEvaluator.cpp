#include "RawInspectorEvaluator.h"

#include <dlfcn.h>

#include <cstdio>

#include "InspectorLibraryList.h"

using namespace inspectorengine;

CreateFunction RawInspectorEvaluator::Create_New_Inspector_Expression = nullptr;
DeleteFunction RawInspectorEvaluator::Delete_Inspector_Expression = nullptr;
AddTextFunction RawInspectorEvaluator::Add_Text_To_Inspector_Expression = nullptr;
EndTextFunction RawInspectorEvaluator::End_Text_Of_Inspector_Expression = nullptr;
CoerceFunction RawInspectorEvaluator::Coerce_Inspector_Expression = nullptr;
FirstValueFunction RawInspectorEvaluator::First_Value_Of_Inspector_Expression = nullptr;
NextValueFunction RawInspectorEvaluator::Next_Value_Of_Inspector_Expression = nullptr;
FirstValueWithFingerprintFunction RawInspectorEvaluator::First_Value_Of_Inspector_Expression_With_Fingerprint =
    nullptr;
NextValueWithFingerprintFunction RawInspectorEvaluator::Next_Value_Of_Inspector_Expression_With_Fingerprint =
    nullptr;
SeemsUnchangedFunction RawInspectorEvaluator::Inspector_Expression_Seems_Unchanged = nullptr;
ResetFunction RawInspectorEvaluator::Reset_Inspector_Expression = nullptr;
ClearCachesFunction RawInspectorEvaluator::Clear_Inspector_Caches = nullptr;
IsPluralFunction RawInspectorEvaluator::Is_Inspector_Expression_Plural = nullptr;
IsSingularFunction RawInspectorEvaluator::Is_Inspector_Expression_Singular = nullptr;
PrecoercionTypeNameFunction RawInspectorEvaluator::Precoercion_Type_Name_Of_Inspector_Expression = nullptr;
FingerprintSeemsUnchangedFunction RawInspectorEvaluator::Fingerprint_Seems_Unchanged = nullptr;

namespace {

template <typename F>
void Bind(F& pointer, void* symbol) {
  pointer = reinterpret_cast<F>(symbol);
}

}  // namespace

void RawInspectorEvaluator::BindAll(void* const* s) {
  Bind(Create_New_Inspector_Expression, *s++);
  Bind(Delete_Inspector_Expression, *s++);
  Bind(Add_Text_To_Inspector_Expression, *s++);
  Bind(End_Text_Of_Inspector_Expression, *s++);
  Bind(Coerce_Inspector_Expression, *s++);
  Bind(First_Value_Of_Inspector_Expression, *s++);
  Bind(Next_Value_Of_Inspector_Expression, *s++);
  Bind(First_Value_Of_Inspector_Expression_With_Fingerprint, *s++);
  Bind(Next_Value_Of_Inspector_Expression_With_Fingerprint, *s++);
  Bind(Inspector_Expression_Seems_Unchanged, *s++);
  Bind(Reset_Inspector_Expression, *s++);
  Bind(Clear_Inspector_Caches, *s++);
  Bind(Is_Inspector_Expression_Plural, *s++);
  Bind(Is_Inspector_Expression_Singular, *s++);
  Bind(Precoercion_Type_Name_Of_Inspector_Expression, *s++);
  Bind(Fingerprint_Seems_Unchanged, *s++);
}

void RawInspectorEvaluator::Unbind() {
  void* const none[16] = {};
  BindAll(none);
}

bool RawInspectorEvaluator::LoadEngine(const FileLocation& path, const Stringy& moduleName) {
  void* handle = dlopen(path.FullPathName(), RTLD_NOW | RTLD_GLOBAL);
  if (!handle) {
    const char* error = dlerror();
    std::fprintf(stderr, "dlopen error: '%s'\n", error ? error : "");
    return false;
  }
  // Resolve every name first, so that a missing one leaves no pointer into
  // the library closed below.
  void* symbols[16];
  for (int i = 0; i < 16; ++i) {
    symbols[i] = dlsym(handle, kEntryPointNames[i]);
    if (!symbols[i]) {
      dlclose(handle);
      return false;
    }
  }
  BindAll(symbols);
  InspectorLibraryList::The().Append(handle, moduleName, path);
  return true;
}
