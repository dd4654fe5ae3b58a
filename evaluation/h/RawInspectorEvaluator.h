// RawInspectorEvaluator: the sixteen entry points of the evaluation engine,
// bound at run time from the engine library.
//
// Every pointer is null until LoadEngine succeeds; a failed load leaves them
// all null (no pointer into a library that was closed again). The engine is
// never unloaded. Main thread only.
#pragma once

#include "FileLocation.h"
#include "InspectorEngine.h"
#include "Stringy.h"

class RawInspectorEvaluator {
public:
  // Opens the library at path (RTLD_NOW | RTLD_GLOBAL), resolves the sixteen
  // names and appends {handle, moduleName, path} to InspectorLibraryList.
  // False when the library does not open (the loader's error goes to
  // standard error) or any name is missing (the library is closed again).
  static bool LoadEngine(const FileLocation& path, const Stringy& moduleName);
  // Clears every pointer; for tests that load more than one engine file.
  static void Unbind();

  static inspectorengine::CreateFunction Create_New_Inspector_Expression;
  static inspectorengine::DeleteFunction Delete_Inspector_Expression;
  static inspectorengine::AddTextFunction Add_Text_To_Inspector_Expression;
  static inspectorengine::EndTextFunction End_Text_Of_Inspector_Expression;
  static inspectorengine::CoerceFunction Coerce_Inspector_Expression;
  static inspectorengine::FirstValueFunction First_Value_Of_Inspector_Expression;
  static inspectorengine::NextValueFunction Next_Value_Of_Inspector_Expression;
  static inspectorengine::FirstValueWithFingerprintFunction First_Value_Of_Inspector_Expression_With_Fingerprint;
  static inspectorengine::NextValueWithFingerprintFunction Next_Value_Of_Inspector_Expression_With_Fingerprint;
  static inspectorengine::SeemsUnchangedFunction Inspector_Expression_Seems_Unchanged;
  static inspectorengine::ResetFunction Reset_Inspector_Expression;
  static inspectorengine::ClearCachesFunction Clear_Inspector_Caches;
  static inspectorengine::IsPluralFunction Is_Inspector_Expression_Plural;
  static inspectorengine::IsSingularFunction Is_Inspector_Expression_Singular;
  static inspectorengine::PrecoercionTypeNameFunction Precoercion_Type_Name_Of_Inspector_Expression;
  static inspectorengine::FingerprintSeemsUnchangedFunction Fingerprint_Seems_Unchanged;

private:
  // Stores the sixteen symbols in the order of kEntryPointNames.
  static void BindAll(void* const* symbols);
};
