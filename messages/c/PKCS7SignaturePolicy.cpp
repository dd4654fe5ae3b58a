#include "PKCS7SignaturePolicy.h"

#include "X509RevocationStore.h"

PKCS7SignaturePolicy::PKCS7SignaturePolicy(const PKCS7SignaturePolicy& other) : SignatureAcceptancePolicy(other) {
  if (!other.m_trustedCertificates.Empty()) m_trustedCertificates = DuplicateX509_STORE(other.m_trustedCertificates);
}

PKCS7SignaturePolicy& PKCS7SignaturePolicy::operator=(const PKCS7SignaturePolicy& other) {
  if (this == &other) return *this;
  AutoX509_STORE copy;
  if (!other.m_trustedCertificates.Empty()) copy = DuplicateX509_STORE(other.m_trustedCertificates);
  m_trustedCertificates = copy;
  return *this;
}

bool PKCS7SignaturePolicy::IsCertificateChainAuthorized(STACK_OF(X509)*) const { return true; }

void PKCS7SignaturePolicy::CheckCertificateChainAuthorization(STACK_OF(X509)* chain) const {
  if (!IsCertificateChainAuthorized(chain)) throw CertificateChainIsUnauthorizedForUnknownReason();
}

AutoX509Stack PKCS7SignaturePolicy::BuildCertificateChain(X509_STORE* trusted, const X509Signer& signer) const {
  if (!trusted) throw NoTrustedCertificates();
  AutoX509_STORE_CTX context(trusted, signer.certificate, signer.supportingCertificates);
  X509_STORE_CTX_set_purpose(context, X509_PURPOSE_SMIME_SIGN);
  VerifyCertificates(context);
  return AutoX509Stack(X509_STORE_CTX_get1_chain(context));
}

void PKCS7SignaturePolicy::CheckIntent(PKCS7_SIGNER_INFO*) const {}

void PKCS7SignaturePolicy::CheckAuthorization(const PKCS7SignaturePolicyParameter& parameter) const {
  CheckCertificateChainAuthorization(parameter.certificateChain);
}

void PKCS7SignaturePolicy::AddTrustedCertificate(X509* certificate) {
  if (m_trustedCertificates.Empty()) m_trustedCertificates = NewX509_STORE();
  if (!X509_STOREContains(m_trustedCertificates, certificate)) AddToX509_STORE(m_trustedCertificates, certificate);
}

void PKCS7SignaturePolicy::ClearTrustedCertificates() { m_trustedCertificates.Reset(); }

void PKCS7SignaturePolicy::IgnoreTimeErrors() {
  if (!m_trustedCertificates.Empty()) X509_STORE_set_verify_cb(m_trustedCertificates, &IgnoreTimeErrorsWhenVerifying);
}

int PKCS7SignaturePolicy::IgnoreTimeErrorsWhenVerifying(int ok, X509_STORE_CTX* context) {
  if (ok) return 1;
  int error = context ? X509_STORE_CTX_get_error(context) : 0;
  return (error == X509_V_ERR_CERT_NOT_YET_VALID || error == X509_V_ERR_CERT_HAS_EXPIRED) ? 1 : 0;
}

AutoX509Stack PKCS7SignaturePolicy::AuthorizeSigner(const X509Signer& signer) const {
  CheckIntent(signer.signerInfo);
  AutoX509Stack chain = BuildCertificateChain(m_trustedCertificates, signer);
  CheckRevocation(chain, X509RevocationStore::The());
  CheckAuthorization(PKCS7SignaturePolicyParameter{signer.certificate, signer.supportingCertificates, signer.signerInfo, chain});
  return chain;
}
