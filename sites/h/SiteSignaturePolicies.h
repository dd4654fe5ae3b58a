// Who may sign a site's masthead, and whose signatures count for the rest
// of the site.
//
// A masthead's chain (signer first, root last) is accepted for a kind of
// site when its registrar's common name is that kind's and its owner's
// certificate facts match the masthead's headers. Everything else the site
// publishes must be signed by a chain whose registrar and owner are similar
// to those of one of the masthead's authorized chains (FileListSignature
// Policy), with optional operator, action-authorization and intended-site
// rules. The chain tests never throw.
#pragma once

#include <cstdint>
#include <string>

#include "Masthead.h"
#include "NullOr.h"
#include "PKCS7SignaturePolicy.h"
#include "STDFileList.h"
#include "SignedMessageMaker.h"

class CertificateChainAuthorizationPolicy {
public:
  virtual ~CertificateChainAuthorizationPolicy() = default;
  virtual bool IsCertificateChainAuthorized(STACK_OF(X509)* chain) const = 0;
};

// The common ground of the three masthead kinds: bound to the masthead's
// header set, which must outlive the check.
class MastheadKindPolicy : public virtual CertificateChainAuthorizationPolicy {
public:
  CertificateChainAuthorizationPolicy& operator()(const MastheadHeaderSet& headers) {
    this->headers = &headers;
    return *this;
  }

protected:
  const MastheadHeaderSet* headers = nullptr;
};

// Action and evaluation action sites.
class ActionMastheadSignaturePolicy : public MastheadKindPolicy {
public:
  bool IsCertificateChainAuthorized(STACK_OF(X509)* chain) const override;
  bool SiteRegistrarIsAuthorized(X509* registrar) const;
  bool SiteOwnerIsAuthorized(X509* owner) const;
};

// Content sites.
class CorvaneMastheadSignaturePolicy : public MastheadKindPolicy {
public:
  bool IsCertificateChainAuthorized(STACK_OF(X509)* chain) const override;
  bool SiteRegistrarIsAuthorized(X509* registrar) const;
  bool SiteOwnerIsAuthorized(X509* owner) const;
};

class LumethMastheadSignaturePolicy : public MastheadKindPolicy {
public:
  bool IsCertificateChainAuthorized(STACK_OF(X509)* chain) const override;
  bool SiteRegistrarIsAuthorized(X509* registrar) const;
  bool SiteOwnerIsAuthorized(X509* owner) const;
};

// The whole common name of the Lumeth registrar.
ConstData LumethSiteRegistrarName();

class FileListSignaturePolicy : public PKCS7SignaturePolicy {
public:
  // The serial number and its allowance count only with the operator rule.
  FileListSignaturePolicy(bool checkOperatorSigner, unsigned long operatorSerialNumber, bool allowOperatorSerialNumber,
                          bool checkActionAuthorization, NullOr<std::string> intendedSite);

  // Trusts the root, registrar and owner of each of the masthead's
  // authorized chains, and ignores time errors. The set must outlive the
  // policy's use.
  void SetKeys(const SignatureSet& mastheadSignatures);
  void ClearKeys();
  bool IsCertificateChainAuthorized(STACK_OF(X509)* chain) const override;
  void CheckIntent(PKCS7_SIGNER_INFO* signerInfo) const override;

  static bool SiteRegistrarsAreSimilar(X509* a, X509* b);
  static bool SiteOwnersAreSimilar(X509* a, X509* b);

private:
  const SignatureSet* m_mastheadSignatures = nullptr;
  bool m_checkOperatorSigner;
  bool m_allowOperatorSerialNumber;
  std::uint32_t m_operatorSerialNumber;
  bool m_checkActionAuthorization;
  NullOr<std::string> m_intendedSite;
};

// Whether the masthead verifies as a content, action or evaluation action
// site's under the built-in root and the file list under a policy keyed by
// the masthead's signers. Every failure gives false.
bool ValidFileList(const FileLocation& masthead, const FileLocation& fileList);
