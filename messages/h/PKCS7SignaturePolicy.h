// Signature acceptance policies: which verified signers of a signature set
// may sign a given kind of content.
//
// PKCS7SignaturePolicy trusts the certificates added to it, builds and
// verifies each signer's chain under the S/MIME signing purpose with
// OpenSSL's own issuer matching, refuses a chain with a revoked link, and
// leaves the content-specific decisions to its hooks. The time-error
// callback is a property of the trusted store: call IgnoreTimeErrors after
// the store exists and again after ClearTrustedCertificates. A policy is
// used by one thread at a time.
#pragma once

#include "Exceptions.h"
#include "PKCS7SignatureSet.h"
#include "X509Store.h"

DECLARE_EXCEPTION(CertificateChainIsUnauthorizedForUnknownReason, DebuggableException);

class SignatureAcceptancePolicy {
public:
  virtual ~SignatureAcceptancePolicy() = default;
};

class PKCS7SignaturePolicy : public virtual SignatureAcceptancePolicy {
public:
  PKCS7SignaturePolicy() = default;
  PKCS7SignaturePolicy(const PKCS7SignaturePolicy& other);
  PKCS7SignaturePolicy& operator=(const PKCS7SignaturePolicy& other);
  ~PKCS7SignaturePolicy() override = default;

  virtual bool IsCertificateChainAuthorized(STACK_OF(X509)* chain) const;
  // CertificateChainIsUnauthorizedForUnknownReason when the chain is not.
  virtual void CheckCertificateChainAuthorization(STACK_OF(X509)* chain) const;
  // The verified chain from the signer's certificate to a trusted one.
  virtual AutoX509Stack BuildCertificateChain(X509_STORE* trusted, const X509Signer& signer) const;
  virtual void CheckIntent(PKCS7_SIGNER_INFO* signerInfo) const;
  virtual void CheckAuthorization(const PKCS7SignaturePolicyParameter& parameter) const;

  // Creates the store on first use; a certificate it holds is not added
  // again.
  void AddTrustedCertificate(X509* certificate);
  void ClearTrustedCertificates();
  // Not-yet-valid and expired certificates stop no chain; nothing without a
  // store.
  void IgnoreTimeErrors();
  static int IgnoreTimeErrorsWhenVerifying(int ok, X509_STORE_CTX* context);

  // The signer's authorized chain; throws when the signer is not authorized.
  AutoX509Stack AuthorizeSigner(const X509Signer& signer) const;

  X509_STORE* TrustedCertificates() const { return m_trustedCertificates; }

protected:
  AutoX509_STORE m_trustedCertificates;
};
