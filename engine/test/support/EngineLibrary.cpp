/*
 * Opens a private copy of an engine file, looks up its entry points by name and wraps expression
 * handles, so that tests drive the engine through plain C++ calls. The loading constructor copies,
 * opens and resolves in that order and stops at a failed copy or open with a text in m_error.
 * Expression objects share the engine of Main(), and Evaluate runs a whole sequence on a fresh
 * one: create, add and end the text, coerce, read the values.
 */
#include "EngineLibrary.h"

#include <fstream>

namespace enginetest {

EngineLibrary::EngineLibrary(const std::string& file) {
  m_path = m_folder.File("libEngine.so");
  std::ifstream in(file, std::ios::binary);
  std::ofstream out(m_path, std::ios::binary);
  out << in.rdbuf();
  out.close();
  // The copy is closed before this test, so a write that fails while flushing shows here and
  // dlopen reads a complete file. An empty source ends here too, since inserting no characters
  // sets failbit on out.
  if (!in || !out) {
    m_error = "cannot copy " + file;
    return;
  }
  m_handle = ::dlopen(m_path.c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (!m_handle) {
    // dlerror clears its message when read, so it is called once and the result kept.
    const char* error = ::dlerror();
    m_error = error ? error : "dlopen failed";
    return;
  }
// The cast takes its type from the member. A name the library lacks leaves that member null and
// m_error empty, as Loaded() tells of the open alone.
#define KLD_RESOLVE(member, name) member = reinterpret_cast<decltype(member)>(Symbol(#name))
  KLD_RESOLVE(Create, Create_New_Inspector_Expression);
  KLD_RESOLVE(Delete, Delete_Inspector_Expression);
  KLD_RESOLVE(AddText, Add_Text_To_Inspector_Expression);
  KLD_RESOLVE(EndText, End_Text_Of_Inspector_Expression);
  KLD_RESOLVE(Coerce, Coerce_Inspector_Expression);
  KLD_RESOLVE(FirstValue, First_Value_Of_Inspector_Expression);
  KLD_RESOLVE(NextValue, Next_Value_Of_Inspector_Expression);
  KLD_RESOLVE(FirstValueWithFingerprint, First_Value_Of_Inspector_Expression_With_Fingerprint);
  KLD_RESOLVE(NextValueWithFingerprint, Next_Value_Of_Inspector_Expression_With_Fingerprint);
  KLD_RESOLVE(SeemsUnchanged, Inspector_Expression_Seems_Unchanged);
  KLD_RESOLVE(Reset, Reset_Inspector_Expression);
  KLD_RESOLVE(ClearCaches, Clear_Inspector_Caches);
  KLD_RESOLVE(IsPlural, Is_Inspector_Expression_Plural);
  KLD_RESOLVE(IsSingular, Is_Inspector_Expression_Singular);
  KLD_RESOLVE(PrecoercionTypeName, Precoercion_Type_Name_Of_Inspector_Expression);
  KLD_RESOLVE(FingerprintSeemsUnchanged, Fingerprint_Seems_Unchanged);
#undef KLD_RESOLVE
}

// The engine stays loaded: like the host, a test never unloads an engine
// (and the sanitizers' reports need its symbols until the end).
EngineLibrary::~EngineLibrary() = default;

EngineLibrary& EngineLibrary::Main() {
  // Held by pointer and not deleted, so no destructor runs for it at program exit.
  static EngineLibrary* engine = new EngineLibrary(KLD_ENGINE_FILE);
  return *engine;
}

void* EngineLibrary::Symbol(const char* name) const { return m_handle ? ::dlsym(m_handle, name) : nullptr; }

Expression::Expression(InspectorContext* context) : m_engine(EngineLibrary::Main()) {
  m_handle = m_engine.Create(context);
}

Expression::~Expression() { m_engine.Delete(m_handle); }

Expression& Expression::Text(const std::string& text) {
  m_engine.AddText(m_handle, text.data(), text.size());
  m_engine.EndText(m_handle);
  return *this;
}

Expression& Expression::Coerce(const char* type) {
  m_engine.Coerce(m_handle, type, type);
  return *this;
}

std::vector<std::string> Expression::Values() {
  std::vector<std::string> values;
  for (const InspectorValue* v = m_engine.FirstValue(m_handle); v; v = m_engine.NextValue(m_handle))
    values.emplace_back(v->m_bytes, v->m_length);
  return values;
}

std::vector<std::string> Expression::Values(InspectionFingerprint& fingerprint) {
  std::vector<std::string> values;
  // Starts from Zero() so that nothing from an earlier evaluation is carried in; the same object
  // then goes through the first and the following calls.
  fingerprint = InspectionFingerprint::Zero();
  for (const InspectorValue* v = m_engine.FirstValueWithFingerprint(m_handle, &fingerprint); v;
       v = m_engine.NextValueWithFingerprint(m_handle, &fingerprint))
    values.emplace_back(v->m_bytes, v->m_length);
  return values;
}

bool Expression::SeemsUnchanged(const InspectionFingerprint& fingerprint) {
  return m_engine.SeemsUnchanged(m_handle, fingerprint);
}

std::string Expression::TypeName() {
  ConstData name;
  m_engine.PrecoercionTypeName(m_handle, &name);
  return std::string(name.Chars(), name.Length());
}

bool Expression::Plural() { return m_engine.IsPlural(m_handle); }

std::vector<std::string> Evaluate(const std::string& text, const char* type, InspectorContext* context) {
  Expression expression(context);
  expression.Text(text);
  // A null type skips the coercion.
  if (type) expression.Coerce(type);
  return expression.Values();
}

}  // namespace enginetest
