// What the site signature policies need of a site's masthead: the
// registrar names, the masthead kinds, the three header values the policies
// compare with the signer's chain, the header receiver that fills them, the
// masthead signature policy and the signed masthead read.
#pragma once

#include <cstdint>

#include "Buffer.h"
#include "BufferFiller.h"
#include "FileLocation.h"
#include "GuardReceiver.h"
#include "MessageReceiver.h"
#include "PKCS7SignaturePolicy.h"
#include "SignedMessageMaker.h"

// Beginnings of the common names of the registrars that sign action-site,
// evaluation-action-site and content-site mastheads.
ConstData DivadeVovoRegistrarName();
ConstData EvalDivadeVovoRegistrarName();
ConstData CorvaneSiteRegistrarName();

// A bit set of masthead kinds.
typedef std::uint32_t MastheadTypeSet;
constexpr MastheadTypeSet cContentMasthead = 1;
constexpr MastheadTypeSet cActionMasthead = 2;
constexpr MastheadTypeSet cEvaluationActionMasthead = 4;
constexpr MastheadTypeSet cLumethMasthead = 8;

// The masthead's header values; an absent header is an empty text. Each is
// cut at 256 bytes.
class MastheadHeaderSet {
public:
  ConstData GatherURL() const { return m_gatherURL.Written(); }
  ConstData SiteName() const { return m_siteName.Written(); }
  ConstData Organization() const { return m_organization.Written(); }
  void Reset();

  BufferOfSize<256> m_gatherURL;
  BufferOfSize<256> m_siteName;
  BufferOfSize<256> m_organization;
  unsigned long m_number = 0;
};

// The receiver of a masthead's header fields.
class MastheadHeaderReceiver : public MessageReceiver {};

class MastheadHeaderSetMaker : public MastheadHeaderReceiver {
public:
  explicit MastheadHeaderSetMaker(GuardReceiverBase& guard) : m_guard(&guard) {}
  // Binds the header set to fill and stores the number in it.
  MastheadHeaderReceiver& operator()(MastheadHeaderSet& headers, unsigned long number);
  void Start(std::uint32_t position) override;
  DataReceiver& StartField(std::uint32_t position, ConstData name) override;

private:
  GuardReceiverBase* m_guard;
  MastheadHeaderSet* m_headers = nullptr;
  BufferFiller m_filler;
};

class MastheadSignaturePolicy : public PKCS7SignaturePolicy {
public:
  // Trusts the built-in root and ignores certificate time errors.
  MastheadSignaturePolicy();
  const SignatureAcceptancePolicy& operator()(const MastheadHeaderSet& headers, const MastheadTypeSet& types);
  bool IsCertificateChainAuthorized(STACK_OF(X509)* chain) const override;

private:
  const MastheadHeaderSet* m_headers = nullptr;
  MastheadTypeSet m_types = 0;
};

// Reads a signed masthead: its header fields to the header receiver, its
// body to the message receiver, its signatures verified into the set and
// authorized with the policy; NoVerifiedSignature or NoAuthorizedSignature
// when no signer qualifies.
void ReadMasthead(const FileLocation& location, MastheadHeaderReceiver& headers, MessageReceiver& body, SignatureSet& set,
                  const SignatureAcceptancePolicy& policy);
