/*
 * Finds the values for the variables in a format. Names that begin with an underscore come from a
 * fixed table of control characters and braces, other names from the caller's bindings. Both are
 * searched by halving, so the bindings must already be sorted with BindingBefore.
 */
#include "FormatExpression.h"

#include <algorithm>

#include "Ascii.h"

namespace {

UStringRef<UTF8> Text(const char* text) { return EncodingCast<UTF8>(text); }

// In ascending order of name, as the lookup needs.
ConstArrayOf<FormatParameterBinding> ReservedVariables() {
  static const FormatParameterBinding table[] = {
      {Text("_cbrace"), Text("}")}, {Text("_cr"), Text("\r")},    {Text("_crlf"), Text("\r\n")},
      {Text("_lf"), Text("\n")},    {Text("_obrace"), Text("{")}, {Text("_tab"), Text("\t")},
  };
  return ConstArrayOf<FormatParameterBinding>(table, sizeof table / sizeof table[0]);
}

const FormatParameterBinding* FindBinding(UStringRef<UTF8> name, ConstArrayOf<FormatParameterBinding> bindings) {
  // An empty value sorts first among equal names, so lower_bound stops at the first binding of
  // that name.
  const FormatParameterBinding probe{name, UStringRef<UTF8>()};
  const FormatParameterBinding* found = std::lower_bound(bindings.begin(), bindings.end(), probe, BindingBefore);
  if (found == bindings.end() || found->m_name != name) return nullptr;
  return found;
}

}  // namespace

bool BindingBefore(const FormatParameterBinding& a, const FormatParameterBinding& b) {
  int byName = Compare(a.m_name, b.m_name);
  return byName != 0 ? byName < 0 : Compare(a.m_value, b.m_value) < 0;
}

bool IsFormatVariableNameReserved(UStringRef<UTF8> name) {
  // An empty name has no first character to test.
  if (name.Empty()) throw ImproperFormatVariableName();
  return name[0] == '_';
}

void CheckFormatVariableName(UStringRef<UTF8> name) {
  if (IsFormatVariableNameReserved(name)) {
    // A reserved name must be in the table: _lf passes, _x throws.
    if (!FindBinding(name, ReservedVariables())) throw UndefinedFormatVariable();
    return;
  }
  for (std::size_t i = 1; i < name.Length(); ++i) {
    if (!Ascii::Alphanumeric_().Contains(name[i])) throw ImproperFormatVariableName();
  }
}

UStringRef<UTF8> FormatExpressionValue(UStringRef<UTF8> name, ConstArrayOf<FormatParameterBinding> bindings) {
  // A caller's binding cannot replace a reserved name, since those are looked up only in the
  // table.
  const FormatParameterBinding* found =
      FindBinding(name, IsFormatVariableNameReserved(name) ? ReservedVariables() : bindings);
  if (!found) throw UndefinedFormatVariable();
  return found->m_value;
}

// Literal segments stand for themselves; only variables are looked up.
UStringRef<UTF8> FormatSegmentValue(const UFormatSegment& segment, ConstArrayOf<FormatParameterBinding> bindings) {
  return segment.m_isVariable ? FormatExpressionValue(segment.m_text, bindings) : segment.m_text;
}
