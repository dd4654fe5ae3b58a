/*
 * Decides which certificate chains may sign a masthead or a file list. The three masthead policies
 * check the chain length, then the registrar by its common name, then the owner against the
 * masthead's headers, and refuse when no headers are set. The file list policy instead compares a
 * chain with the authorized chains of a masthead already read, so SetKeys must run before it can
 * approve anything. ValidFileList shows the full order: read the masthead, set the keys, read the
 * list.
 */
#include "SiteSignaturePolicies.h"

#include "Ascii.h"
#include "AutoBIO.h"
#include "CertificateFields.h"
#include "SignerAttributes.h"
#include "URLInfo.h"

namespace {

// A null stack counts as 0, so it fails the length checks just as an empty one does.
int Count(STACK_OF(X509)* chain) { return chain ? sk_X509_num(chain) : 0; }

bool CommonNameBeginsWith(X509* certificate, ConstData name) { return FirstCommonName(certificate).StartsWith(name); }

// The host of the gather URL, or nothing when it has no authority.
bool GatherURLHost(ConstData gatherURL, ConstData& host) {
  try {
    URLInfo info(gatherURL);
    if (!info.HasAuthority()) return false;
    host = info.Host();
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

ConstData LumethSiteRegistrarName() { return ConstData("Site Registration"); }

bool ActionMastheadSignaturePolicy::SiteRegistrarIsAuthorized(X509* registrar) const {
  return CommonNameBeginsWith(registrar, DivadeVovoRegistrarName()) || CommonNameBeginsWith(registrar, EvalDivadeVovoRegistrarName());
}

// The server named in the certificate must equal the host of the gather URL, ignoring case. A URL
// that cannot be parsed or has no authority yields no host and is refused, as is an owner without
// an organization or with serial number 0.
bool ActionMastheadSignaturePolicy::SiteOwnerIsAuthorized(X509* owner) const {
  if (!headers) return false;
  ConstData server = Server(owner);
  if (server.Empty()) return false;
  ConstData host;
  if (!GatherURLHost(headers->GatherURL(), host)) return false;
  if (!Ascii::EqualIgnoringCase(host, server)) return false;
  return !FirstOrganization(owner).Empty() && SerialNumber(owner) != 0;
}

bool ActionMastheadSignaturePolicy::IsCertificateChainAuthorized(STACK_OF(X509)* chain) const {
  if (Count(chain) != 3) return false;
  X509* registrar = RegistrarCertificate(chain);
  if (!registrar || !SiteRegistrarIsAuthorized(registrar)) return false;
  X509* owner = OwnerCertificate(chain);
  return owner && SiteOwnerIsAuthorized(owner);
}

bool CorvaneMastheadSignaturePolicy::SiteRegistrarIsAuthorized(X509* registrar) const {
  return CommonNameBeginsWith(registrar, CorvaneSiteRegistrarName());
}

bool CorvaneMastheadSignaturePolicy::SiteOwnerIsAuthorized(X509* owner) const {
  if (!headers) return false;
  // Two missing fields would compare as equal, so the tests for empty values are needed to stop an
  // owner without these fields from matching headers without them.
  return SiteName(owner) == headers->SiteName() && GatherURL(owner) == headers->GatherURL() &&
         FirstOrganization(owner) == headers->Organization() && !headers->Organization().Empty() && !headers->GatherURL().Empty() &&
         !headers->SiteName().Empty() && SerialNumber(owner) != 0;
}

bool CorvaneMastheadSignaturePolicy::IsCertificateChainAuthorized(STACK_OF(X509)* chain) const {
  if (Count(chain) != 3) return false;
  X509* registrar = RegistrarCertificate(chain);
  if (!registrar || !SiteRegistrarIsAuthorized(registrar)) return false;
  X509* owner = OwnerCertificate(chain);
  return owner && SiteOwnerIsAuthorized(owner);
}

bool LumethMastheadSignaturePolicy::SiteRegistrarIsAuthorized(X509* registrar) const {
  // The whole common name must match here; the two policies above accept any name that begins with
  // the expected text.
  return FirstCommonName(registrar) == LumethSiteRegistrarName();
}

bool LumethMastheadSignaturePolicy::SiteOwnerIsAuthorized(X509* owner) const {
  if (!headers) return false;
  return GatherURL(owner) == headers->GatherURL() && SiteName(owner) == headers->SiteName() &&
         FirstOrganization(owner) == headers->Organization();
}

bool LumethMastheadSignaturePolicy::IsCertificateChainAuthorized(STACK_OF(X509)* chain) const {
  if (Count(chain) != 3 && Count(chain) != 4) return false;
  X509* registrar = RegistrarCertificate(chain);
  if (!registrar || !SiteRegistrarIsAuthorized(registrar)) return false;
  X509* owner = OwnerCertificate(chain);
  return owner && SiteOwnerIsAuthorized(owner);
}

// The two operator serial settings count only when the operator signer is checked; otherwise they
// are stored as false and 0 whatever the caller passed.
FileListSignaturePolicy::FileListSignaturePolicy(bool checkOperatorSigner, unsigned long operatorSerialNumber,
                                                 bool allowOperatorSerialNumber, bool checkActionAuthorization,
                                                 NullOr<std::string> intendedSite)
    : m_checkOperatorSigner(checkOperatorSigner),
      m_allowOperatorSerialNumber(checkOperatorSigner && allowOperatorSerialNumber),
      m_operatorSerialNumber(checkOperatorSigner ? static_cast<std::uint32_t>(operatorSerialNumber) : 0),
      m_checkActionAuthorization(checkActionAuthorization),
      m_intendedSite(intendedSite) {}

// Keeps a pointer to the caller's set, which must therefore outlive this policy's use or be
// dropped with ClearKeys. Certificates from an earlier call are cleared first, so that a former
// masthead's chains do not stay trusted.
void FileListSignaturePolicy::SetKeys(const SignatureSet& mastheadSignatures) {
  ClearTrustedCertificates();
  m_mastheadSignatures = &mastheadSignatures;
  auto chains = mastheadSignatures.AuthorizedChains();
  for (std::size_t i = 0; i < chains.Count(); ++i) {
    STACK_OF(X509)* chain = chains[i];
    for (X509* certificate : {RootCertificate(chain), RegistrarCertificate(chain), OwnerCertificate(chain)})
      if (certificate) AddTrustedCertificate(certificate);
  }
  IgnoreTimeErrors();
}

// With the pointer null, IsCertificateChainAuthorized refuses every chain until SetKeys is called
// again.
void FileListSignaturePolicy::ClearKeys() {
  m_mastheadSignatures = nullptr;
  ClearTrustedCertificates();
}

// An equal common name is enough, so a registrar certificate that was reissued under the same name
// still matches.
bool FileListSignaturePolicy::SiteRegistrarsAreSimilar(X509* a, X509* b) {
  if (!a || !b) return false;
  if (X509_cmp(a, b) == 0) return true;
  return FirstCommonName(a) == FirstCommonName(b);
}

// A different certificate for the same owner passes only if serial number, public key and gather
// URL all agree.
bool FileListSignaturePolicy::SiteOwnersAreSimilar(X509* a, X509* b) {
  if (!a || !b) return false;
  if (X509_cmp(a, b) == 0) return true;
  return SerialNumbersAreEqual(a, b) && PublicKeysAreEqual(a, b) && GatherURL(a) == GatherURL(b);
}

bool FileListSignaturePolicy::IsCertificateChainAuthorized(STACK_OF(X509)* chain) const {
  if (!m_mastheadSignatures || !chain) return false;
  int count = Count(chain);
  if (count != 3 && count != 4) return false;
  // Positions are counted from the end of the chain. With 4 certificates the registrar is at index
  // 2, the owner at 1 and the signer at 0; with 3, the registrar is at 1 and the owner at 0 is
  // itself the signer.
  X509* registrar = sk_X509_value(chain, count - 2);
  X509* owner = sk_X509_value(chain, count - 3);
  bool similar = false;
  auto chains = m_mastheadSignatures->AuthorizedChains();
  for (std::size_t i = 0; i < chains.Count() && !similar; ++i) {
    STACK_OF(X509)* masthead = chains[i];
    if (Count(masthead) < 3) continue;
    // Both must match within the same masthead chain; a registrar from one and an owner from
    // another do not add up to a match.
    similar = SiteRegistrarsAreSimilar(RegistrarCertificate(masthead), registrar) && SiteOwnersAreSimilar(OwnerCertificate(masthead), owner);
  }
  if (!similar) return false;
  // In a chain of 3 the signer is the owner just matched, so only a chain of 4 goes on to the
  // operator checks.
  if (!m_checkOperatorSigner || count == 3) return true;
  X509* signer = sk_X509_value(chain, 0);
  // The allowed serial number spares the signer the administrator test.
  if (m_allowOperatorSerialNumber && SerialNumber(signer) == m_operatorSerialNumber) return true;
  return IsAdministrator(signer);
}

// Each check runs only if the constructor asked for it; ValidFileList asks for neither.
void FileListSignaturePolicy::CheckIntent(PKCS7_SIGNER_INFO* signerInfo) const {
  if (m_checkActionAuthorization) CheckKLDActionAuthorization(signerInfo, false);
  if (m_intendedSite) CheckKLDIntendedSite(signerInfo, ConstData(*m_intendedSite), false);
}

bool ValidFileList(const FileLocation& mastheadLocation, const FileLocation& fileListLocation) {
  try {
    MastheadHeaderSet headers;
    GuardReceiverBase guard;
    MastheadHeaderSetMaker maker(guard);
    MastheadHeaderReceiver& headerReceiver = maker(headers, 2);
    MastheadSignaturePolicy mastheadPolicy;
    // Declared before the file list policy, which keeps a pointer to it, so it is destroyed after
    // that policy.
    SignatureSet masthead;
    const SignatureAcceptancePolicy& policy = mastheadPolicy(headers, cContentMasthead | cActionMasthead | cEvaluationActionMasthead);
    ReadMasthead(mastheadLocation, headerReceiver, MessageReceiver::ignore(), masthead, policy);
    STDFileList list;
    // With the operator check on and no serial number allowed, a list signed through a chain of 4
    // needs an administrator as its signer.
    FileListSignaturePolicy fileListPolicy(true, 0, false, false, NullOr<std::string>());
    fileListPolicy.SetKeys(masthead);
    fileListPolicy.IgnoreTimeErrors();
    ReadSTDFileList(fileListLocation, 0, list, fileListPolicy);
    return true;
  } catch (...) {
    return false;
  }
}
