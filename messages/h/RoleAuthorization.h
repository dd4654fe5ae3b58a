// Roles that a signer can hold for a context (a site): held directly by the
// signer's identity, or through a role-granting certificate issued to the
// signer's subject name that carries the role's extension, issued by a
// grantor whom the policy lets grant it and not revoked, directly or
// indirectly. The policy decides standing, derivation and who may grant or
// revoke; the functions here walk the certificates.
#pragma once

#include <openssl/x509.h>

#include "AutoX509.h"
#include "AutoX509Stack.h"
#include "Data.h"
#include "X509RevocationStore.h"

class KLDRole {
public:
  KLDRole(int nid, ConstData context) : nid(nid), m_context(context) {}
  ConstData Context() const { return m_context; }
  int nid;

private:
  ConstData m_context;
};

bool operator==(const KLDRole& a, const KLDRole& b);

// The owner and user roles of a site; their extension methods are
// registered on first use.
KLDRole CustomSiteOwnerRole(ConstData site);
KLDRole CustomSiteUserRole(ConstData site);

// Not critical, an OCTET STRING of the context.
AutoX509Extension MakeRoleExtension(const KLDRole& role);
void AddRoleExtension(X509* certificate, const KLDRole& role);
// Some extension of the role's kind names exactly the role's context.
bool GrantsRole(X509* certificate, const KLDRole& role);

struct RoleAuthorizationParameter {
  const KLDRole* role;
  STACK_OF(X509)* subjectIdentityChain;
  X509* authorizationCertificate;
  STACK_OF(X509)* grantorChain;
  STACK_OF(X509)* supportingCertificates;
};

struct RoleRevocationParameter {
  const KLDRole* role;
  STACK_OF(X509)* subjectIdentityChain;
  STACK_OF(X509)* supportingCertificates;
  X509* revokedCertificate;
  X509_CRL* revocationList;
  STACK_OF(X509)* revokerChain;
  STACK_OF(X509)* crlCertificates;
};

class RoleAuthorizationPolicy {
public:
  virtual X509_STORE* TrustedCertificates() const = 0;
  virtual bool IdentityHasStanding(STACK_OF(X509)* identityChain) const = 0;
  virtual bool RoleDerivesFromIdentity(const KLDRole& role, STACK_OF(X509)* identityChain) const = 0;
  virtual bool RoleGrantIsAuthorized(const RoleAuthorizationParameter& parameter) const = 0;
  virtual bool RoleRevocationIsAuthorized(const RoleRevocationParameter& parameter) const = 0;

protected:
  ~RoleAuthorizationPolicy() = default;
};

// False rather than an exception, except when the standing test throws.
bool IsRoleAuthorized(const KLDRole& role, const RoleAuthorizationPolicy& policy, STACK_OF(X509)* subjectIdentityChain,
                      STACK_OF(X509)* supportingCertificates);
bool IsRoleAuthorizedByCertificate(const KLDRole& role, const RoleAuthorizationPolicy& policy, STACK_OF(X509)* subjectIdentityChain,
                                   STACK_OF(X509)* supportingCertificates, X509* authorizationCertificate);
// The grantor's verified chain, starting at the grantor; empty when there
// is no usable grantor. CertificateRevoked for a revoked grantor chain.
AutoX509Stack BuildAuthorizationGrantorChain(X509* authorizationCertificate, STACK_OF(X509)* supportingCertificates, X509_STORE* trusted);
X509* FindAuthorizationGrantor(X509* authorizationCertificate, STACK_OF(X509)* candidates);
// A grantor without the certificate-signing key usage is accepted.
bool IsAuthorizationGrantor(X509* authorizationCertificate, X509* potentialGrantor);
bool IsRoleGrantingCertificateIndirectlyRevoked(const KLDRole& role, const RoleAuthorizationPolicy& policy,
                                                STACK_OF(X509)* subjectIdentityChain, X509* authorizationCertificate,
                                                STACK_OF(X509)* supportingCertificates);

// An indirect revocation counts when its CRL's signer has standing and may
// revoke the role.
class RolePolicyForwarder : public IndirectRevocationPolicy {
public:
  RolePolicyForwarder(const RoleAuthorizationPolicy& policy, const KLDRole& role, STACK_OF(X509)* subjectIdentityChain,
                      STACK_OF(X509)* supportingCertificates)
      : policy(&policy), role(&role), subjectIdentityChain(subjectIdentityChain), supportingCertificates(supportingCertificates) {}
  bool IndirectRevocationIsAuthorized(X509* revokedCertificate, X509_CRL* revocationList) const override;

  const RoleAuthorizationPolicy* policy;
  const KLDRole* role;
  STACK_OF(X509)* subjectIdentityChain;
  STACK_OF(X509)* supportingCertificates;
};
