// What the certificate tests and fuzz targets share: the private arc
// 1.3.6.1.4.1.0.9.9 that the test PKI and the fuzz seeds use for the
// private extensions, configured once per process, and the fuzz targets'
// rule checks.
#pragma once

#include <stdexcept>

#include <string>

#include "KlondaDeployment.h"
#include "X509RevocationStore.h"

namespace certfuzz {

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

// The store writes a file that loads to a store of the same size.
inline void CheckStoreRoundTrip(const X509RevocationStore& store) {
  std::string written(store.WrittenSizeBound(), '\0');
  Buffer out(&written[0], written.size());
  store.Write(out);
  X509RevocationStore reloaded;
  ConstBuffer back{ConstData(written)};
  reloaded.Read(back);
  Check(reloaded.WrittenSizeBound() == store.WrittenSizeBound(), "a stored file loads to the same store");
}

}  // namespace certfuzz
