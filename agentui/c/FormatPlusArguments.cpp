/*
 * Pairs a format with its arguments. The variable names come from the key, not from the translated
 * text, so a translation may reorder them: key {a} of {b} with 3 and 7 binds a to 3 and b to 7,
 * and {b}: {a} then reads 7: 3.
 */
#include "FormatPlusArguments.h"

#include <algorithm>

FormatPlusArguments<0> UFormat(UStringRef<UTF8> key, UStringRef<UTF8> fallback, const FormatOverrideContext& context) {
  return FormatPlusArguments<0>(key, context.Override(key, fallback), {});
}

FormatPlusArguments<0> UFormat(UStringRef<UTF8> key, UStringRef<UTF8> fallback) {
  return UFormat(key, fallback, GlobalFormatOverrideContext());
}

void MakeFormatParameterBindings(UStringRef<UTF8> key, ConstArrayOf<UStringRef<UTF8>> arguments,
                                 ArrayOf<FormatParameterBinding> bindings) {
  std::size_t argument = 0;
  std::size_t slot = 0;
  for (UFormatIterator segments(key); !segments.AtEnd(); segments.Advance()) {
    const UFormatSegment& segment = segments.Segment();
    if (!segment.m_isVariable) continue;
    CheckFormatVariableName(segment.m_text);
    // Reserved variables have fixed values and take no argument.
    if (IsFormatVariableNameReserved(segment.m_text)) continue;
    if (argument == arguments.Count() || slot == bindings.Count()) throw TooManyFormatArguments();
    bindings[slot++] = FormatParameterBinding{segment.m_text, arguments[argument++]};
  }
  if (argument != arguments.Count() || slot != bindings.Count()) throw TooFewFormatArguments();
  // Looking a name up searches by halving and needs this order.
  std::sort(bindings.begin(), bindings.end(), BindingBefore);
}
