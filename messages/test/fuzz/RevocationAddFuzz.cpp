// libFuzzer target for a CRL offered to a revocation store.
//
// The input is a certificate set (the candidate issuers) followed by the
// DER of a CRL. Offering it must not crash or leak (an OpenSSL failure may
// leave Add as its exception); every question the
// store answers afterwards (revocation between any two candidates, the best
// CRL of each, the indirect index) must come back, and the store must
// write a file that loads to the same size. Offering the same CRL twice
// adds nothing the second time. A broken rule throws std::logic_error.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "AutoX509Stack.h"
#include "CertificateFuzzSupport.h"
#include "X509RevocationStore.h"

namespace revocationaddfuzz {

using certfuzz::Check;
using certfuzz::ConfigureOnce;

class AnyPolicy : public IndirectRevocationPolicy {
public:
  bool IndirectRevocationIsAuthorized(X509*, X509_CRL*) const override { return true; }
};

inline void Run(const std::uint8_t* data, std::size_t size) {
  ConfigureOnce();
  AutoX509Stack candidates = CreateX509Stack();
  ConstBuffer in(ConstData(data, size));
  try {
    ReadX509Stack(in, candidates);
  } catch (const ReadX509StackFailed&) {
    return;
  }
  ConstData rest = in.Rest();
  const unsigned char* next = rest.m_start;
  long length = rest.Length() > static_cast<std::size_t>(LONG_MAX) ? LONG_MAX : static_cast<long>(rest.Length());
  AutoX509_CRL crl(d2i_X509_CRL(nullptr, &next, length));
  if (crl.Empty()) return;

  X509RevocationStore store;
  try {
    store.Add(crl, candidates);
  } catch (const std::logic_error&) {
    throw;
  } catch (...) {
    return;  // a failure of OpenSSL on this CRL reaches the caller: allowed
  }
  unsigned long once = store.WrittenSizeBound();
  store.Add(crl, candidates);
  Check(store.WrittenSizeBound() == once, "the same CRL twice is stored once");

  AnyPolicy policy;
  int count = sk_X509_num(candidates);
  for (int i = 0; i < count; ++i) {
    X509* certificate = sk_X509_value(candidates, i);
    store.IsIndirectlyRevoked(certificate, policy);
    store.GetBestCRL(certificate);
    for (int j = 0; j < count; ++j) store.IsRevoked(certificate, sk_X509_value(candidates, j));
  }
  certfuzz::CheckStoreRoundTrip(store);
}

}  // namespace revocationaddfuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  revocationaddfuzz::Run(data, size);
  return 0;
}
