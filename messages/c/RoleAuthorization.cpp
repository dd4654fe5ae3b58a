#include "RoleAuthorization.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include "AutoASN1.h"
#include "AutoBIO.h"
#include "KlondaObjects.h"
#include "X509Store.h"

bool operator==(const KLDRole& a, const KLDRole& b) { return a.nid == b.nid && a.Context() == b.Context(); }

KLDRole CustomSiteOwnerRole(ConstData site) {
  RegisteredCustomSiteOwnerRoleExtensionNID();
  return KLDRole(KLDRoleCustomSiteOwnerNID(), site);
}

KLDRole CustomSiteUserRole(ConstData site) {
  RegisteredCustomSiteUserRoleExtensionNID();
  return KLDRole(KLDRoleCustomSiteUserNID(), site);
}

AutoX509Extension MakeRoleExtension(const KLDRole& role) {
  AutoASN1OctetString context = NewASN1OctetString(role.Context());
  return MakeX509Extension(role.nid, false, context.Get());
}

void AddRoleExtension(X509* certificate, const KLDRole& role) {
  AutoX509Extension extension = MakeRoleExtension(role);
  AddExtension(certificate, extension);
}

bool GrantsRole(X509* certificate, const KLDRole& role) {
  if (!certificate) return false;
  int position = -1;
  for (;;) {
    int critical = 0;
    AutoASN1OctetString value(static_cast<ASN1_OCTET_STRING*>(X509_get_ext_d2i(certificate, role.nid, &critical, &position)));
    if (position < 0) break;
    if (!value.Empty() && ASN1_STRING_type(value) == V_ASN1_OCTET_STRING && AsConstData(value) == role.Context()) return true;
  }
  ERR_clear_error();
  return false;
}

bool IsRoleAuthorized(const KLDRole& role, const RoleAuthorizationPolicy& policy, STACK_OF(X509)* subjectIdentityChain,
                      STACK_OF(X509)* supportingCertificates) {
  if (!policy.IdentityHasStanding(subjectIdentityChain)) return false;
  try {
    if (policy.RoleDerivesFromIdentity(role, subjectIdentityChain)) return true;
  } catch (...) {
  }
  for (int i = 0; supportingCertificates && i < sk_X509_num(supportingCertificates); ++i) {
    try {
      if (IsRoleAuthorizedByCertificate(role, policy, subjectIdentityChain, supportingCertificates, sk_X509_value(supportingCertificates, i)))
        return true;
    } catch (...) {
    }
  }
  return false;
}

bool IsRoleAuthorizedByCertificate(const KLDRole& role, const RoleAuthorizationPolicy& policy, STACK_OF(X509)* subjectIdentityChain,
                                   STACK_OF(X509)* supportingCertificates, X509* authorizationCertificate) {
  if (!subjectIdentityChain || sk_X509_num(subjectIdentityChain) == 0) return false;
  X509* subject = sk_X509_value(subjectIdentityChain, 0);
  if (!subject || !authorizationCertificate) return false;
  if (X509_NAME_cmp(X509_get_subject_name(authorizationCertificate), X509_get_subject_name(subject)) != 0) return false;
  if (!GrantsRole(authorizationCertificate, role)) return false;
  CacheExtensions(authorizationCertificate);
  if (X509_get_extension_flags(authorizationCertificate) & EXFLAG_CRITICAL) return false;
  AutoX509Stack grantorChain = BuildAuthorizationGrantorChain(authorizationCertificate, supportingCertificates, policy.TrustedCertificates());
  if (grantorChain.Empty() || sk_X509_num(grantorChain) == 0) return false;
  if (!policy.IdentityHasStanding(grantorChain)) return false;
  if (IsRoleGrantingCertificateIndirectlyRevoked(role, policy, subjectIdentityChain, authorizationCertificate, supportingCertificates))
    return false;
  return policy.RoleGrantIsAuthorized(
      RoleAuthorizationParameter{&role, subjectIdentityChain, authorizationCertificate, grantorChain, supportingCertificates});
}

bool IsAuthorizationGrantor(X509* authorizationCertificate, X509* potentialGrantor) {
  if (!authorizationCertificate || !potentialGrantor) return false;
  int issued = X509_check_issued(potentialGrantor, authorizationCertificate);
  if (issued != X509_V_OK && issued != X509_V_ERR_KEYUSAGE_NO_CERTSIGN) return false;
  AutoEVP_PKEY key = GetPublicKey(potentialGrantor);
  bool signedBy = !key.Empty() && IsSignedBy(authorizationCertificate, key);
  ERR_clear_error();
  return signedBy;
}

X509* FindAuthorizationGrantor(X509* authorizationCertificate, STACK_OF(X509)* candidates) {
  for (int i = 0; candidates && i < sk_X509_num(candidates); ++i) {
    try {
      if (IsAuthorizationGrantor(authorizationCertificate, sk_X509_value(candidates, i))) return sk_X509_value(candidates, i);
    } catch (...) {
    }
  }
  return nullptr;
}

AutoX509Stack BuildAuthorizationGrantorChain(X509* authorizationCertificate, STACK_OF(X509)* supportingCertificates, X509_STORE* trusted) {
  X509* grantor = FindAuthorizationGrantor(authorizationCertificate, supportingCertificates);
  if (!grantor) return AutoX509Stack();
  if (X509RevocationStore::The().IsRevoked(authorizationCertificate, grantor)) return AutoX509Stack();
  AutoX509Stack chain = BuildVerifiedChain(trusted, grantor, supportingCertificates, X509_PURPOSE_ANY);
  CheckRevocation(chain, X509RevocationStore::The());
  return chain;
}

bool IsRoleGrantingCertificateIndirectlyRevoked(const KLDRole& role, const RoleAuthorizationPolicy& policy,
                                                STACK_OF(X509)* subjectIdentityChain, X509* authorizationCertificate,
                                                STACK_OF(X509)* supportingCertificates) {
  RolePolicyForwarder forwarder(policy, role, subjectIdentityChain, supportingCertificates);
  return X509RevocationStore::The().IsIndirectlyRevoked(authorizationCertificate, forwarder);
}

bool RolePolicyForwarder::IndirectRevocationIsAuthorized(X509* revokedCertificate, X509_CRL* revocationList) const {
  AutoX509Stack crlCertificates = GetSupportingCertificates(revocationList);
  if (crlCertificates.Empty() || sk_X509_num(crlCertificates) == 0) return false;
  X509* issuer = FindIssuingCertificate(revocationList, crlCertificates);
  if (!issuer) return false;
  AutoX509Stack revokerChain = BuildVerifiedChain(policy->TrustedCertificates(), issuer, crlCertificates, X509_PURPOSE_ANY);
  CheckRevocation(revokerChain, X509RevocationStore::The());
  if (!policy->IdentityHasStanding(revokerChain)) return false;
  return policy->RoleRevocationIsAuthorized(RoleRevocationParameter{role, subjectIdentityChain, supportingCertificates, revokedCertificate,
                                                                    revocationList, revokerChain, crlCertificates});
}
