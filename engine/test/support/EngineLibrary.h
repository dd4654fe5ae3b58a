// For the engine's tests: loading a built engine file from a temporary folder
// as a host does (a copy named libEngine.so, RTLD_NOW | RTLD_GLOBAL), its
// sixteen entry points resolved by name, and an expression handle that
// deletes itself.
#pragma once

#include <dlfcn.h>

#include <memory>
#include <string>
#include <vector>

#include "InspectorEngine.h"
#include "TestSupport.h"

namespace enginetest {

class EngineLibrary {
public:
  // Copies file into a fresh folder and opens it; Error() tells why not.
  explicit EngineLibrary(const std::string& file);
  ~EngineLibrary();
  EngineLibrary(const EngineLibrary&) = delete;
  EngineLibrary& operator=(const EngineLibrary&) = delete;

  // The engine of this build, loaded once per test program.
  static EngineLibrary& Main();

  bool Loaded() const { return m_handle != nullptr; }
  const std::string& Error() const { return m_error; }
  const std::string& Path() const { return m_path; }
  // dlsym of a name, null when missing.
  void* Symbol(const char* name) const;

  inspectorengine::CreateFunction Create = nullptr;
  inspectorengine::DeleteFunction Delete = nullptr;
  inspectorengine::AddTextFunction AddText = nullptr;
  inspectorengine::EndTextFunction EndText = nullptr;
  inspectorengine::CoerceFunction Coerce = nullptr;
  inspectorengine::FirstValueFunction FirstValue = nullptr;
  inspectorengine::NextValueFunction NextValue = nullptr;
  inspectorengine::FirstValueWithFingerprintFunction FirstValueWithFingerprint = nullptr;
  inspectorengine::NextValueWithFingerprintFunction NextValueWithFingerprint = nullptr;
  inspectorengine::SeemsUnchangedFunction SeemsUnchanged = nullptr;
  inspectorengine::ResetFunction Reset = nullptr;
  inspectorengine::ClearCachesFunction ClearCaches = nullptr;
  inspectorengine::IsPluralFunction IsPlural = nullptr;
  inspectorengine::IsSingularFunction IsSingular = nullptr;
  inspectorengine::PrecoercionTypeNameFunction PrecoercionTypeName = nullptr;
  inspectorengine::FingerprintSeemsUnchangedFunction FingerprintSeemsUnchanged = nullptr;

private:
  testsupport::TempDir m_folder;
  std::string m_path;
  void* m_handle = nullptr;
  std::string m_error;
};

// One expression on the main engine, deleted at the end of its scope.
class Expression {
public:
  explicit Expression(InspectorContext* context = nullptr);
  ~Expression();
  Expression(const Expression&) = delete;
  Expression& operator=(const Expression&) = delete;

  InspectorExpression* Handle() const { return m_handle; }
  // Adds the text (in one piece) and ends it.
  Expression& Text(const std::string& text);
  Expression& Coerce(const char* type);
  // Every value, each as its bytes.
  std::vector<std::string> Values();
  std::vector<std::string> Values(InspectionFingerprint& fingerprint);
  bool SeemsUnchanged(const InspectionFingerprint& fingerprint);
  std::string TypeName();
  bool Plural();

private:
  EngineLibrary& m_engine;
  InspectorExpression* m_handle;
};

// Evaluates text (coerced to type, when given) on a fresh expression.
std::vector<std::string> Evaluate(const std::string& text, const char* type = "string",
                                  InspectorContext* context = nullptr);

}  // namespace enginetest
