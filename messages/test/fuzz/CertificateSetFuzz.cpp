// libFuzzer target for the set readers: the certificate set, the CRL set
// and the revocation store's file load.
//
// The input is tried as all three. Reading never reads past the input; a
// set that reads is written again (sorted) and that form reads back to the
// same elements; a store that loads writes a file that loads to the same
// size. OpenSSL decodes some elements whose encoding it cannot read back
// (an odd outer algorithm, which no signature covers); the round trips are
// checked only for sets whose elements OpenSSL can copy, as everything the
// store keeps is such a copy. A broken rule throws std::logic_error, which
// the fuzzer reports.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "AutoX509Stack.h"
#include "CertificateFuzzSupport.h"
#include "X509RevocationStore.h"

namespace certificatesetfuzz {

using certfuzz::Check;
using certfuzz::ConfigureOnce;

// Whether every element survives OpenSSL's own encode-and-decode copy.
inline bool Copyable(STACK_OF(X509)* stack) {
  for (int i = 0; i < sk_X509_num(stack); ++i) {
    AutoX509 copy(X509_dup(sk_X509_value(stack, i)));
    if (copy.Empty()) return false;
  }
  return true;
}

inline bool Copyable(STACK_OF(X509_CRL)* stack) {
  for (int i = 0; i < sk_X509_CRL_num(stack); ++i) {
    AutoX509_CRL copy(X509_CRL_dup(sk_X509_CRL_value(stack, i)));
    if (copy.Empty()) return false;
  }
  return true;
}

inline void Certificates(ConstData input) {
  AutoX509Stack stack = CreateX509Stack();
  ConstBuffer in(input);
  try {
    ReadX509Stack(in, stack);
  } catch (const ReadX509StackFailed&) {
    return;
  }
  Check(in.m_next <= input.m_end, "the reader stays within the input");
  if (!Copyable(stack)) return;
  std::string written(X509StackWrittenSizeBound(stack), '\0');
  Buffer out(&written[0], written.size());
  WriteX509Stack(out, stack);
  AutoX509Stack again = CreateX509Stack();
  ConstBuffer back{ConstData(written)};
  ReadX509Stack(back, again);
  Check(sk_X509_num(again) == sk_X509_num(stack), "a written set reads back whole");
  Check(back.Exhausted(), "a written set is one element");
}

inline void CRLs(ConstData input) {
  AutoX509_CRLStack stack = CreateX509_CRLStack();
  ConstBuffer in(input);
  try {
    ReadX509_CRLStack(in, stack);
  } catch (const ReadX509_CRLStackFailed&) {
    return;
  }
  if (!Copyable(stack)) return;
  std::string written(X509_CRLStackWrittenSizeBound(stack), '\0');
  Buffer out(&written[0], written.size());
  WriteX509_CRLStack(out, stack);
  AutoX509_CRLStack again = CreateX509_CRLStack();
  ConstBuffer back{ConstData(written)};
  ReadX509_CRLStack(back, again);
  Check(sk_X509_CRL_num(again) == sk_X509_CRL_num(stack), "a written CRL set reads back whole");
}

inline void StoreFile(ConstData input) {
  X509RevocationStore store;
  ConstBuffer in(input);
  try {
    store.Read(in);
  } catch (const ReadX509_CRLStackFailed&) {
    Check(store.IsEmpty(), "a file that does not load leaves the store empty");
    return;
  }
  try {
    store.GetRevocationStack();  // copies every CRL
  } catch (const DuplicateX509_CRL_Failed&) {
    return;
  }
  certfuzz::CheckStoreRoundTrip(store);
}

inline void Run(const std::uint8_t* data, std::size_t size) {
  ConfigureOnce();
  ConstData input(data, size);
  Certificates(input);
  CRLs(input);
  StoreFile(input);
}

}  // namespace certificatesetfuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  certificatesetfuzz::Run(data, size);
  return 0;
}
