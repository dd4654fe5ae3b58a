// The case filters: DataFilters that lower-case or upper-case ASCII letters on
// the way from input to output (bytes 0x80 to 0xFF never change). They keep no
// state, so the process-wide objects Ascii::lowerCase() and Ascii::raiseCase()
// serve every caller.
#pragma once

#include "Ascii.h"
#include "DataReceiver.h"

class Ascii::CaseLoweringFilter : public DataFilter {
public:
  using DataFilter::operator();
  void operator()(ConstBuffer& in, Buffer& out) override { Ascii::LowerCase(in, out); }
};

class Ascii::CaseRaisingFilter : public DataFilter {
public:
  using DataFilter::operator();
  void operator()(ConstBuffer& in, Buffer& out) override { Ascii::RaiseCase(in, out); }
};
