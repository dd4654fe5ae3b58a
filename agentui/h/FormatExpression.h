// Variable names and their values in formatted texts.
//
// A binding pairs a variable name with its value. Bindings arrays are sorted
// by name, then by value (unsigned bytes, a proper prefix first); a lookup
// takes the first binding of the name, so of several the value that sorts
// first answers every occurrence. Names beginning with "_" are reserved;
// the six reserved variables give "}" ("_cbrace"), CR ("_cr"), CR LF
// ("_crlf"), LF ("_lf"), "{" ("_obrace") and TAB ("_tab"). Their table is
// built on first use and kept for the process. All texts are views.
#pragma once

#include "ConstArrayOf.h"
#include "FormatErrors.h"
#include "UFormatIterator.h"
#include "UStringRef.h"

struct FormatParameterBinding {
  UStringRef<UTF8> m_name;
  UStringRef<UTF8> m_value;
};

// The order of a bindings array: by name, then by value.
bool BindingBefore(const FormatParameterBinding& a, const FormatParameterBinding& b);

// True when name begins with "_"; ImproperFormatVariableName when it is empty.
bool IsFormatVariableNameReserved(UStringRef<UTF8> name);
// Throws unless name is well formed for an English text: not empty (else
// ImproperFormatVariableName); a reserved name must be one of the six (else
// UndefinedFormatVariable); any other name may begin with any byte, and
// every later byte is an ASCII letter, digit or "_" (else
// ImproperFormatVariableName).
void CheckFormatVariableName(UStringRef<UTF8> name);

// The value of the variable name: a reserved variable's own, else the
// first binding of that name; UndefinedFormatVariable when there is none.
UStringRef<UTF8> FormatExpressionValue(UStringRef<UTF8> name, ConstArrayOf<FormatParameterBinding> bindings);
// A literal segment's own bytes, or the value of a variable segment.
UStringRef<UTF8> FormatSegmentValue(const UFormatSegment& segment, ConstArrayOf<FormatParameterBinding> bindings);
