#include "Masthead.h"

#include "KlondaDeployment.h"
#include "MessageMaker.h"
#include "SiteSignaturePolicies.h"

ConstData DivadeVovoRegistrarName() { return ConstData("DivadeVovo Registrar:"); }
ConstData EvalDivadeVovoRegistrarName() { return ConstData("DivadeVovo RegistrarEval:"); }
ConstData CorvaneSiteRegistrarName() { return ConstData("CorvaneSite Registrar:"); }

void MastheadHeaderSet::Reset() {
  m_gatherURL.Restart();
  m_siteName.Restart();
  m_organization.Restart();
}

MastheadHeaderReceiver& MastheadHeaderSetMaker::operator()(MastheadHeaderSet& headers, unsigned long number) {
  m_headers = &headers;
  headers.m_number = number;
  return *this;
}

void MastheadHeaderSetMaker::Start(std::uint32_t) {
  if (m_headers) m_headers->Reset();
}

DataReceiver& MastheadHeaderSetMaker::StartField(std::uint32_t, ConstData name) {
  if (!m_headers) return DataReceiver::ignore();
  Buffer* target = nullptr;
  if (name == ConstData("x-remedon-site-gather-url"))
    target = &m_headers->m_gatherURL;
  else if (name == ConstData("x-remedon-site-name"))
    target = &m_headers->m_siteName;
  else if (name == ConstData("organization"))
    target = &m_headers->m_organization;
  if (!target) return DataReceiver::ignore();
  m_filler.m_buffer = target;
  m_filler.m_filter = &DataFilter::copy();
  return m_filler;
}

MastheadSignaturePolicy::MastheadSignaturePolicy() {
  AddTrustedCertificate(KlondaCertificate());
  IgnoreTimeErrors();
}

const SignatureAcceptancePolicy& MastheadSignaturePolicy::operator()(const MastheadHeaderSet& headers, const MastheadTypeSet& types) {
  m_headers = &headers;
  m_types = types;
  return *this;
}

bool MastheadSignaturePolicy::IsCertificateChainAuthorized(STACK_OF(X509)* chain) const {
  if (!m_headers) return false;
  if (m_types & cLumethMasthead) {
    LumethMastheadSignaturePolicy policy;
    if (policy(*m_headers).IsCertificateChainAuthorized(chain)) return true;
  }
  if (m_types & cContentMasthead) {
    CorvaneMastheadSignaturePolicy policy;
    if (policy(*m_headers).IsCertificateChainAuthorized(chain)) return true;
  }
  if (m_types & (cActionMasthead | cEvaluationActionMasthead)) {
    ActionMastheadSignaturePolicy policy;
    if (policy(*m_headers).IsCertificateChainAuthorized(chain)) return true;
  }
  return false;
}

namespace {

// Header fields to one receiver, the body to another.
class MastheadSplitter : public MessageReceiver {
public:
  MastheadSplitter(MessageReceiver& headers, MessageReceiver& body) : m_headers(headers), m_body(body) {}
  void Start(std::uint32_t position) override {
    m_headers.Start(position);
    m_body.Start(position);
  }
  DataReceiver& StartField(std::uint32_t position, ConstData name) override { return m_headers.StartField(position, name); }
  void EndField(std::uint32_t position) override { m_headers.EndField(position); }
  LineReceiver& StartBody(std::uint32_t position) override { return m_body.StartBody(position); }
  void ReceiveEnd(std::uint32_t position) override {
    m_headers.ReceiveEnd(position);
    m_body.ReceiveEnd(position);
  }

private:
  MessageReceiver& m_headers;
  MessageReceiver& m_body;
};

}  // namespace

void ReadMasthead(const FileLocation& location, MastheadHeaderReceiver& headers, MessageReceiver& body, SignatureSet& set,
                  const SignatureAcceptancePolicy& policy) {
  MastheadSplitter splitter(headers, body);
  MessageMaker content(splitter);
  SignedMessageMaker signedMessage;
  ReadFile(location, signedMessage(content, set), 0);
  set.AuthorizeSigners(policy);
  set.ThrowAuthorizationError();
}
