/*
 * Each filter is one shared instance, created on first use.
 */
#include "CaseFilters.h"

Ascii::CaseLoweringFilter& Ascii::lowerCase() {
  static CaseLoweringFilter instance;
  return instance;
}

Ascii::CaseRaisingFilter& Ascii::raiseCase() {
  static CaseRaisingFilter instance;
  return instance;
}
