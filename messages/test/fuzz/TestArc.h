// The private arc 1.3.6.1.4.1.0.9.9 that the test PKI and the fuzz seeds
// use for the private extensions, configured once per process, and the rule
// check of the fuzz targets.
#pragma once

#include <stdexcept>

#include "KlondaDeployment.h"

namespace testarc {

inline void ConfigureOnce() {
  static const bool configured = [] {
    const unsigned char arc[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x00, 0x09, 0x09};
    ConfigureKlondaArc(ConstData(arc, sizeof arc));
    return true;
  }();
  (void)configured;
}

// A broken rule throws std::logic_error, which the fuzzer reports.
inline void Check(bool condition, const char* rule) {
  if (!condition) throw std::logic_error(rule);
}

}  // namespace testarc
