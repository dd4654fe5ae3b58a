// Custom sites: content that any signer holding the site's owner or user
// role may sign. Standing comes from the site's masthead (a chain similar
// to one of its authorized chains); the site owner's own chain and an
// administrator's hold both roles; an owner-role holder may grant and
// revoke the user role.
#pragma once

#include <string>

#include "PKCS7SignaturePolicy.h"
#include "RoleAuthorization.h"
#include "SignedMessageMaker.h"

DECLARE_EXCEPTION(CustomSiteCertificateChainIsUnauthorized, DebuggableException);

class CustomSiteRoleAuthorizationPolicy : public RoleAuthorizationPolicy {
public:
  CustomSiteRoleAuthorizationPolicy(const SignatureSet& mastheadSignatures, X509_STORE* trusted)
      : m_mastheadSignatures(&mastheadSignatures), m_trustedCertificates(trusted) {}
  X509_STORE* TrustedCertificates() const override { return m_trustedCertificates; }
  bool IdentityHasStanding(STACK_OF(X509)* identityChain) const override;
  bool RoleDerivesFromIdentity(const KLDRole& role, STACK_OF(X509)* identityChain) const override;
  bool RoleGrantIsAuthorized(const RoleAuthorizationParameter& parameter) const override;
  bool RoleRevocationIsAuthorized(const RoleRevocationParameter& parameter) const override;
  bool RoleGrantOrRevocationIsAuthorized(const KLDRole& role, STACK_OF(X509)* authorityChain, STACK_OF(X509)* supportingCertificates) const;

private:
  const SignatureSet* m_mastheadSignatures;
  X509_STORE* m_trustedCertificates;
};

enum CustomSiteSignerType { CustomSiteOwnerSigner = 0, CustomSiteOwnerOrUserSigner = 1 };

// Not for two signers at once: the chain building remembers the signer's
// supporting certificates for the authorization check that follows it.
class CustomSiteSignaturePolicy : public PKCS7SignaturePolicy {
public:
  CustomSiteSignaturePolicy(const SignatureSet& siteSignatures, const std::string& siteName, CustomSiteSignerType signerType);
  AutoX509Stack BuildCertificateChain(X509_STORE* trusted, const X509Signer& signer) const override;
  void CheckIntent(PKCS7_SIGNER_INFO* signerInfo) const override;
  void CheckAuthorization(const PKCS7SignaturePolicyParameter& parameter) const override;

private:
  const SignatureSet* m_siteSignatures;
  std::string m_siteName;
  CustomSiteSignerType m_signerType;
  mutable STACK_OF(X509)* m_supportingCertificates = nullptr;
};
