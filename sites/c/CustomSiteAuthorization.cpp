/*
 * Decides whether a certificate chain may sign for a custom site, as its owner or as its user. The
 * signature policy takes its trust from the authorized chains of the signature set it is given,
 * builds a verified chain for each signer and then asks whether that chain holds a fitting role.
 * The role policy answers from the chain's length and first certificate, or from a grant by
 * someone who holds the owner role. Chain building must come before the authorization check, which
 * uses the supporting certificates noted there.
 */
#include "CustomSiteAuthorization.h"

#include "CertificateFields.h"
#include "KLDNameComparison.h"
#include "KlondaObjects.h"
#include "SignerAttributes.h"
#include "SiteSignaturePolicies.h"
#include "X509Store.h"

namespace {

// The site owner's own chain, or an administrator's below the owner.
bool IsOwnerOrAdministratorChain(STACK_OF(X509)* chain) {
  int count = chain ? sk_X509_num(chain) : 0;
  // Three certificates pass on length alone, while four pass only when the first of them is an
  // administrator's. A null chain counts as zero and is refused.
  return count == 3 || (count == 4 && IsAdministrator(sk_X509_value(chain, 0)));
}

}  // namespace

bool CustomSiteRoleAuthorizationPolicy::IdentityHasStanding(STACK_OF(X509)* identityChain) const {
  FileListSignaturePolicy standing(false, 0, false, false, NullOr<std::string>());
  standing.SetKeys(*m_mastheadSignatures);
  return standing.IsCertificateChainAuthorized(identityChain);
}

bool CustomSiteRoleAuthorizationPolicy::RoleDerivesFromIdentity(const KLDRole& role, STACK_OF(X509)* identityChain) const {
  // Either role follows from the chain itself here, without any grant; a role with another
  // identifier never does.
  return (role.nid == KLDRoleCustomSiteOwnerNID() || role.nid == KLDRoleCustomSiteUserNID()) && IsOwnerOrAdministratorChain(identityChain);
}

bool CustomSiteRoleAuthorizationPolicy::RoleGrantOrRevocationIsAuthorized(const KLDRole& role, STACK_OF(X509)* authorityChain,
                                                                          STACK_OF(X509)* supportingCertificates) const {
  if (role.nid == KLDRoleCustomSiteOwnerNID()) return IsOwnerOrAdministratorChain(authorityChain);
  if (role.nid != KLDRoleCustomSiteUserNID()) return false;
  // The user role can be granted or revoked by the owner's own chain, or failing that by a chain
  // that holds the owner role for the same context. The owner role is settled two tests earlier
  // without a further role lookup, so the nested question does not go on recurring.
  if (IsOwnerOrAdministratorChain(authorityChain)) return true;
  CustomSiteRoleAuthorizationPolicy ownerPolicy(*m_mastheadSignatures, m_trustedCertificates);
  return IsRoleAuthorized(CustomSiteOwnerRole(role.Context()), ownerPolicy, authorityChain, supportingCertificates);
}

bool CustomSiteRoleAuthorizationPolicy::RoleGrantIsAuthorized(const RoleAuthorizationParameter& parameter) const {
  return RoleGrantOrRevocationIsAuthorized(*parameter.role, parameter.grantorChain, parameter.supportingCertificates);
}

bool CustomSiteRoleAuthorizationPolicy::RoleRevocationIsAuthorized(const RoleRevocationParameter& parameter) const {
  return RoleGrantOrRevocationIsAuthorized(*parameter.role, parameter.revokerChain, parameter.crlCertificates);
}

CustomSiteSignaturePolicy::CustomSiteSignaturePolicy(const SignatureSet& siteSignatures, const std::string& siteName,
                                                     CustomSiteSignerType signerType)
    : m_siteSignatures(&siteSignatures), m_siteName(siteName), m_signerType(signerType) {
  auto chains = siteSignatures.AuthorizedChains();
  for (std::size_t i = 0; i < chains.Count(); ++i) {
    STACK_OF(X509)* chain = chains[i];
    for (X509* certificate : {RootCertificate(chain), RegistrarCertificate(chain), OwnerCertificate(chain)})
      if (certificate) AddTrustedCertificate(certificate);
  }
  IgnoreTimeErrors();
}

AutoX509Stack CustomSiteSignaturePolicy::BuildCertificateChain(X509_STORE* trusted, const X509Signer& signer) const {
  // Noted for CheckAuthorization, which hands them to the role checks.
  m_supportingCertificates = signer.supportingCertificates;
  return BuildVerifiedChain(trusted, signer.certificate, signer.supportingCertificates, X509_PURPOSE_SMIME_SIGN);
}

void CustomSiteSignaturePolicy::CheckIntent(PKCS7_SIGNER_INFO* signerInfo) const {
  CheckKLDIntendedSite(signerInfo, ConstData(m_siteName), false);
}

void CustomSiteSignaturePolicy::CheckAuthorization(const PKCS7SignaturePolicyParameter& parameter) const {
  CustomSiteRoleAuthorizationPolicy roles(*m_siteSignatures, m_trustedCertificates);
  ConstData site(m_siteName);
  // A signer type that matches neither case leaves this false, so the signature is refused.
  bool authorized = false;
  if (m_signerType == CustomSiteOwnerSigner)
    authorized = IsRoleAuthorized(CustomSiteOwnerRole(site), roles, parameter.certificateChain, m_supportingCertificates);
  else if (m_signerType == CustomSiteOwnerOrUserSigner)
    authorized = IsRoleAuthorized(CustomSiteOwnerRole(site), roles, parameter.certificateChain, m_supportingCertificates) ||
                 IsRoleAuthorized(CustomSiteUserRole(site), roles, parameter.certificateChain, m_supportingCertificates);
  if (!authorized) throw CustomSiteCertificateChainIsUnauthorized();
}
