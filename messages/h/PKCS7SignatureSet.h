// PKCS7SignatureSet: the detached PKCS#7 signatures of one piece of signed
// content, the certificates that come with them and with the content's
// context, the signers whose signature over the content checks out
// (verified) and the certificate chains that a policy gave for them
// (authorized).
//
// Verified signers point into objects the set owns and stay valid until the
// next VerifySigners, Clear or destruction; authorized chains live until
// the next AuthorizeSigners, Clear or destruction. A set is used by one
// thread at a time; Add and AuthorizeSigners reach the process-wide
// revocation store, which locks itself.
#pragma once

#include <cstddef>

#include "AutoPKCS7.h"
#include "AutoX509Stack.h"
#include "Exceptions.h"
#include "ExtensibleArray.h"
#include "HashSet.h"

class PKCS7SignaturePolicy;

// One verified signer; nothing here is owned.
struct X509Signer {
  X509* SigningCertificate() const { return certificate; }

  X509* certificate = nullptr;
  // The stack that was searched for the certificate: the untrusted part of
  // the signer's chain.
  STACK_OF(X509)* supportingCertificates = nullptr;
  PKCS7_SIGNER_INFO* signerInfo = nullptr;
};

// What a policy's authorization check receives; nothing here is owned.
struct PKCS7SignaturePolicyParameter {
  X509* certificate;
  STACK_OF(X509)* supportingCertificates;
  PKCS7_SIGNER_INFO* signerInfo;
  STACK_OF(X509)* certificateChain;
};

DECLARE_EXCEPTION(MapSignerInfoFailed, DebuggableException);
DECLARE_EXCEPTION(MapSupportListFailed, DebuggableException);

// A read-only counted view of one of the set's arrays.
template <typename T, typename Array>
class CountedSequence {
public:
  explicit CountedSequence(const Array& array) : m_array(&array) {}
  std::size_t Count() const { return m_array->Length(); }
  const T& operator[](std::size_t i) const { return (*m_array)[i]; }

private:
  const Array* m_array;
};

class PKCS7SignatureSet {
public:
  typedef ExtensibleArray<X509Signer, 4> SignerArray;
  typedef ExtensibleArray<AutoX509Stack, 4> StackArray;

  PKCS7SignatureSet() = default;
  PKCS7SignatureSet(const PKCS7SignatureSet& other);
  PKCS7SignatureSet& operator=(const PKCS7SignatureSet& other);
  virtual ~PKCS7SignatureSet();

  // Keeps a detached signedData signature and offers its CRLs to the
  // revocation store; anything else is dropped (freed by the owner).
  void Add(AutoPKCS7 signature);
  void AddContextualCertificates(STACK_OF(X509)* certificates);
  void ClearContextualCertificates();
  // Frees the authorized chains, the verified signers, the merged stacks and
  // the signatures; the contextual certificates stay.
  void Clear();

  // The stack to search for a signature's signers: its own certificates,
  // the contextual ones, or (when both exist) a new merged stack that the
  // set keeps until Clear. Not owned by the caller.
  STACK_OF(X509)* SupportingCertificates(PKCS7* signature);
  void VerifySigners(const HashSet& hashes);
  void VerifySignersFromSignature(PKCS7* signature, const HashSet& hashes);
  void VerifySigner(PKCS7* signature, PKCS7_SIGNER_INFO* signerInfo, X509* certificate, STACK_OF(X509)* supporting,
                    const HashSet& hashes);
  // The set's digest for the signer info's digest algorithm (MD5 or SHA-1
  // only), or null.
  static const OpenSSLHash* GetHasher(const HashSet& hashes, PKCS7_SIGNER_INFO* signerInfo);
  // Every exception of the policy for one signer skips that signer; those
  // skipped for a revoked certificate are counted.
  void AuthorizeSigners(const PKCS7SignaturePolicy& policy);
  // How many verified signers the last AuthorizeSigners refused because a
  // certificate of the chain is revoked.
  std::size_t RevokedSignerCount() const { return m_revokedSigners; }

  CountedSequence<X509Signer, SignerArray> VerifiedSigners() const { return CountedSequence<X509Signer, SignerArray>(m_verifiedSigners); }
  CountedSequence<AutoX509Stack, StackArray> AuthorizedChains() const {
    return CountedSequence<AutoX509Stack, StackArray>(m_authorizedChains);
  }
  std::size_t SignatureCount() const { return m_signatures.Length(); }
  PKCS7* Signature(std::size_t i) const { return m_signatures[i]; }
  STACK_OF(X509)* ContextualCertificates() const { return m_contextualCertificates; }
  std::size_t SupportListCount() const { return m_supportLists.Length(); }

protected:
  void ClearAuthorizedChains() { ClearArray(m_authorizedChains); }

private:
  void CopyFrom(const PKCS7SignatureSet& other);
  static void ClearArray(StackArray& array) { array.Release(array.Length()); }

  ExtensibleArray<AutoPKCS7, 4> m_signatures;
  AutoX509Stack m_contextualCertificates;
  StackArray m_supportLists;
  SignerArray m_verifiedSigners;
  StackArray m_authorizedChains;
  std::size_t m_revokedSigners = 0;
};
