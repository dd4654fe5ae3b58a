#include "PKCS7SignatureSet.h"

#include <openssl/err.h>
#include <openssl/objects.h>

#include "PKCS7SignaturePolicy.h"
#include "X509RevocationStore.h"

namespace {

bool IsDetachedSignedData(PKCS7* signature) {
  return signature && OBJ_obj2nid(signature->type) == NID_pkcs7_signed &&
         PKCS7_ctrl(signature, PKCS7_OP_GET_DETACHED_SIGNATURE, 0, nullptr) != 0;
}

STACK_OF(X509)* OwnCertificates(PKCS7* signature) {
  if (!signature || OBJ_obj2nid(signature->type) != NID_pkcs7_signed || !signature->d.sign) return nullptr;
  return signature->d.sign->cert;
}

int IndexOf(STACK_OF(X509)* stack, X509* certificate) {
  for (int i = 0; stack && i < sk_X509_num(stack); ++i)
    if (sk_X509_value(stack, i) == certificate) return i;
  return -1;
}

}  // namespace

PKCS7SignatureSet::~PKCS7SignatureSet() { Clear(); }

PKCS7SignatureSet::PKCS7SignatureSet(const PKCS7SignatureSet& other) { CopyFrom(other); }

PKCS7SignatureSet& PKCS7SignatureSet::operator=(const PKCS7SignatureSet& other) {
  if (this == &other) return *this;
  Clear();
  ClearContextualCertificates();
  CopyFrom(other);
  return *this;
}

void PKCS7SignatureSet::CopyFrom(const PKCS7SignatureSet& other) {
  for (std::size_t i = 0; i < other.m_signatures.Length(); ++i) m_signatures.Allocate(DuplicatePKCS7(other.m_signatures[i]));
  if (!other.m_contextualCertificates.Empty()) m_contextualCertificates = DuplicateX509Stack(other.m_contextualCertificates);
  for (std::size_t i = 0; i < other.m_supportLists.Length(); ++i) m_supportLists.Allocate(DuplicateX509Stack(other.m_supportLists[i]));
  for (std::size_t k = 0; k < other.m_verifiedSigners.Length(); ++k) {
    const X509Signer& signer = other.m_verifiedSigners[k];
    X509Signer copy;
    for (std::size_t i = 0; i < other.m_signatures.Length() && !copy.signerInfo; ++i) {
      STACK_OF(PKCS7_SIGNER_INFO)* infos = PKCS7_get_signer_info(other.m_signatures[i]);
      for (int j = 0; infos && j < sk_PKCS7_SIGNER_INFO_num(infos); ++j)
        if (sk_PKCS7_SIGNER_INFO_value(infos, j) == signer.signerInfo) {
          copy.signerInfo = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(m_signatures[i]), j);
          if (signer.supportingCertificates == OwnCertificates(other.m_signatures[i]))
            copy.supportingCertificates = OwnCertificates(m_signatures[i]);
          break;
        }
    }
    if (!copy.signerInfo) throw MapSignerInfoFailed();
    if (!copy.supportingCertificates) {
      if (signer.supportingCertificates == other.m_contextualCertificates.Get()) copy.supportingCertificates = m_contextualCertificates;
      for (std::size_t i = 0; i < other.m_supportLists.Length() && !copy.supportingCertificates; ++i)
        if (signer.supportingCertificates == other.m_supportLists[i].Get()) copy.supportingCertificates = m_supportLists[i];
    }
    // A deep-copied signature holds certificates of its own: the signer's
    // certificate is taken at the same place of the copied stack.
    int position = IndexOf(signer.supportingCertificates, signer.certificate);
    if (!copy.supportingCertificates || position < 0 || position >= sk_X509_num(copy.supportingCertificates))
      throw MapSupportListFailed();
    copy.certificate = sk_X509_value(copy.supportingCertificates, position);
    m_verifiedSigners.Allocate(copy);
  }
  for (std::size_t i = 0; i < other.m_authorizedChains.Length(); ++i)
    m_authorizedChains.Allocate(DuplicateX509Stack(other.m_authorizedChains[i]));
  m_revokedSigners = other.m_revokedSigners;
}

void PKCS7SignatureSet::Add(AutoPKCS7 signature) {
  if (!IsDetachedSignedData(signature)) return;
  AutoX509Stack certificates = DuplicateX509Stack(OwnCertificates(signature));
  PushX509(certificates, m_contextualCertificates.Get());
  StoreRevocations(signature, certificates, X509RevocationStore::The());
  m_signatures.Allocate(signature);
}

void PKCS7SignatureSet::AddContextualCertificates(STACK_OF(X509)* certificates) {
  if (!certificates || sk_X509_num(certificates) == 0) return;
  if (m_contextualCertificates.Empty())
    m_contextualCertificates = DuplicateX509Stack(certificates);
  else
    PushX509(m_contextualCertificates, certificates);
}

void PKCS7SignatureSet::ClearContextualCertificates() { m_contextualCertificates.Reset(); }

void PKCS7SignatureSet::Clear() {
  ClearArray(m_authorizedChains);
  m_revokedSigners = 0;
  m_verifiedSigners.Release(m_verifiedSigners.Length());
  ClearArray(m_supportLists);
  m_signatures.Release(m_signatures.Length());
}

STACK_OF(X509)* PKCS7SignatureSet::SupportingCertificates(PKCS7* signature) {
  if (!signature || OBJ_obj2nid(signature->type) != NID_pkcs7_signed || !signature->d.sign) return nullptr;
  STACK_OF(X509)* own = OwnCertificates(signature);
  if (!own) return m_contextualCertificates;
  if (m_contextualCertificates.Empty()) return own;
  return m_supportLists.Allocate(Merge(own, m_contextualCertificates))->Get();
}

void PKCS7SignatureSet::VerifySigners(const HashSet& hashes) {
  m_verifiedSigners.Release(m_verifiedSigners.Length());
  for (std::size_t i = 0; i < m_signatures.Length(); ++i) VerifySignersFromSignature(m_signatures[i], hashes);
}

void PKCS7SignatureSet::VerifySignersFromSignature(PKCS7* signature, const HashSet& hashes) {
  STACK_OF(PKCS7_SIGNER_INFO)* infos = PKCS7_get_signer_info(signature);
  for (int i = 0; infos && i < sk_PKCS7_SIGNER_INFO_num(infos); ++i) {
    PKCS7_SIGNER_INFO* info = sk_PKCS7_SIGNER_INFO_value(infos, i);
    if (!info) continue;
    STACK_OF(X509)* supporting = SupportingCertificates(signature);
    for (int j = 0; supporting && j < sk_X509_num(supporting); ++j) {
      X509* certificate = sk_X509_value(supporting, j);
      if (Matches(info, certificate)) VerifySigner(signature, info, certificate, supporting, hashes);
    }
  }
}

const OpenSSLHash* PKCS7SignatureSet::GetHasher(const HashSet& hashes, PKCS7_SIGNER_INFO* signerInfo) {
  if (!signerInfo || !signerInfo->digest_alg) return nullptr;
  switch (OBJ_obj2nid(signerInfo->digest_alg->algorithm)) {
    case NID_md5: return hashes.MD5();
    case NID_sha1: return hashes.SHA1();
    default: return nullptr;
  }
}

void PKCS7SignatureSet::VerifySigner(PKCS7* signature, PKCS7_SIGNER_INFO* signerInfo, X509* certificate, STACK_OF(X509)* supporting,
                                     const HashSet& hashes) {
  if (!signature || OBJ_obj2nid(signature->type) != NID_pkcs7_signed || !signerInfo || !certificate) return;
  const OpenSSLHash* hash = GetHasher(hashes, signerInfo);
  if (!hash || !hash->Bio()) return;
  int verified = PKCS7_signatureVerify(hash->Bio(), signature, signerInfo, certificate);
  ERR_clear_error();
  if (verified >= 1) m_verifiedSigners.Allocate(X509Signer{certificate, supporting, signerInfo});
}

void PKCS7SignatureSet::AuthorizeSigners(const PKCS7SignaturePolicy& policy) {
  ClearArray(m_authorizedChains);
  m_revokedSigners = 0;
  for (std::size_t i = 0; i < m_verifiedSigners.Length(); ++i) {
    try {
      AutoX509Stack chain = policy.AuthorizeSigner(m_verifiedSigners[i]);
      if (!chain.Empty() && sk_X509_num(chain) > 0) m_authorizedChains.Allocate(chain);
    } catch (const CertificateRevoked&) {
      ++m_revokedSigners;
    } catch (...) {
      // The signer is not authorized; the reason is not kept.
    }
  }
  ERR_clear_error();
}
