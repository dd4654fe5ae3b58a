// Whole-text percent-encoding into owned strings.
//
// PercentEncode keeps the ASCII letters and digits, "_", "-" and the blank and
// writes every other byte as "%" and two lower-case hexadecimal digits; the
// agent stores values in that form and reads them back with PercentDecode.
// PercentDecode and URLToStringy (for URL texts and path components) decode
// every "%" followed by two hexadecimal digits, copy any other "%" literally,
// and drop an escape left incomplete at the very end ("%" or "%" and one
// digit). Decoded results may hold NUL bytes. An empty input gives the empty
// Stringy without a buffer.
#pragma once

#include "Data.h"
#include "Stringy.h"

Stringy PercentEncode(const ConstData& text);
Stringy PercentDecode(const ConstData& text);
Stringy URLToStringy(ConstData text);
