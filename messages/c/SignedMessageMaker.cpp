/*
 * Reads a multipart/signed message in one pass, hashing its first part and collecting the detached
 * PKCS #7 signature from what follows. SignedMessageMaker::StartBody links the receivers:
 * m_multipart feeds SignatureSplitter, which sends the first part to both the content receiver and
 * the hash, and later parts towards the signature receivers that fill the set. The set can be
 * verified only once the whole message has been hashed, so that waits for
 * SignedMessageMaker::ReceiveEnd. ReadActionFile runs all of this on a file, then authorizes the
 * signers and throws if none qualifies.
 */
#include "SignedMessageMaker.h"

#include <openssl/err.h>
#include <openssl/objects.h>

// Only a PKCS7SignaturePolicy can authorize signers here; for a policy of another kind the
// authorized chains are cleared, so none remain from an earlier call.
void SignatureSet::AuthorizeSigners(const SignatureAcceptancePolicy& policy) {
  if (const PKCS7SignaturePolicy* pkcs7 = dynamic_cast<const PKCS7SignaturePolicy*>(&policy))
    PKCS7SignatureSet::AuthorizeSigners(*pkcs7);
  else
    ClearAuthorizedChains();
}

void SignatureSet::ThrowAuthorizationError() const {
  // Tested first, so that NoAuthorizedSignature tells the caller that some signer was verified but
  // the policy accepted none.
  if (VerifiedSigners().Count() == 0) throw NoVerifiedSignature();
  if (AuthorizedChains().Count() == 0) throw NoAuthorizedSignature();
}

void PKCS7SignatureMaker::Start() {
  m_bio = NewBIO(BIO_s_mem());
  m_size = 0;
  m_tooLarge = false;
}

void PKCS7SignatureMaker::Receive(ConstData bytes) {
  if (m_tooLarge || m_bio.Empty()) return;
  m_size += bytes.Length();
  // A signature of exactly cSignaturePartLimit bytes is still accepted. Past it the collected
  // bytes are dropped at once and m_tooLarge makes later calls return early, so a huge part cannot
  // fill memory.
  if (m_size > cSignaturePartLimit) {
    m_tooLarge = true;
    m_bio.Reset();
    return;
  }
  m_bio.Get() << bytes;
}

void PKCS7SignatureMaker::ReceiveEnd() {
  if (!m_tooLarge && !m_bio.Empty()) {
    AutoPKCS7 signature(d2i_PKCS7_bio(m_bio, nullptr));
    // A part that does not parse leaves entries in OpenSSL's error queue, where a later, unrelated
    // call could mistake them for its own.
    ERR_clear_error();
    // The type is tested before the detached query, which applies to signed data. A signature that
    // carries its own content is not added.
    if (!signature.Empty() && OBJ_obj2nid(signature->type) == NID_pkcs7_signed &&
        PKCS7_ctrl(signature, PKCS7_OP_GET_DETACHED_SIGNATURE, 0, nullptr) != 0 && m_set)
      m_set->Add(signature);
  }
  m_bio.Reset();
}

void SignatureMaker::Start(std::uint32_t) {
  // A part without a Content-Type field counts as text/plain, so StartBody ignores it instead of
  // using the type of the part before.
  m_contentType.Reset(MIMEType::cTextPlain);
  m_encoding.Restart();
}

DataReceiver& SignatureMaker::StartField(std::uint32_t, ConstData name) {
  if (name == ConstData("content-type")) return m_fieldMaker(m_contentType);
  if (name == ConstData("content-transfer-encoding")) {
    m_filler.m_buffer = &m_encoding;
    m_filler.m_filter = &DataFilter::copy();
    return m_filler;
  }
  return DataReceiver::ignore();
}

LineReceiver& SignatureMaker::StartBody(std::uint32_t) {
  if (m_contentType.m_type != MIMEType::cApplicationPkcs7Signature || !m_set) return LineReceiver::ignore();
  return m_decoding(m_encoding.Written(), m_pkcs7(*m_set));
}

LineReceiver& SignatureSplitter::operator()(LineReceiver& content, DataReceiver& hash, LineReceiver& signature) {
  m_content = &content;
  m_hash = &hash;
  m_signature = &signature;
  m_first = m_last = 0;
  m_inContent = true;
  return *this;
}

void SignatureSplitter::Start(std::uint32_t position) {
  if (!m_inContent) {
    m_signature->Start(position);
    return;
  }
  m_first = m_last = position;
  m_content->Start(position);
  m_hash->Start();
}

void SignatureSplitter::Receive(ConstData text) {
  if (!m_inContent) {
    m_signature->Receive(text);
    return;
  }
  m_content->Receive(text);
  m_hash->Receive(text);
}

// The hash gets CRLF whatever bytes the line break spans, because MIME signatures are computed
// over the canonical CRLF form. A file stored with bare LF thus gives the same digest.
void SignatureSplitter::ReceiveLineBreak(Range<std::uint32_t> lineBreak) {
  if (!m_inContent) {
    m_signature->ReceiveLineBreak(lineBreak);
    return;
  }
  m_content->ReceiveLineBreak(lineBreak);
  m_hash->Receive(ConstData("\r\n"));
}

void SignatureSplitter::ReceiveEnd(std::uint32_t position) {
  if (!m_inContent) {
    m_signature->ReceiveEnd(position);
    return;
  }
  m_content->ReceiveEnd(position);
  m_hash->ReceiveEnd();
  m_last = position;
  // The end of the first part switches all later events to m_signature; only operator() switches
  // back.
  m_inContent = false;
}

void SignedMessageMaker::Start(std::uint32_t) {
  if (m_set) m_set->Clear();
  m_contentType.Reset(MIMEType::cTextPlain);
}

DataReceiver& SignedMessageMaker::StartField(std::uint32_t, ConstData name) {
  if (name == ConstData("content-type")) return m_fieldMaker(m_contentType);
  return DataReceiver::ignore();
}

LineReceiver& SignedMessageMaker::StartBody(std::uint32_t) {
  if (m_contentType.m_type != MIMEType::cMultipartSigned) throw NotASignedMessage();
  DataReceiver& hash = m_hashes(m_contentType.m_micalg);
  m_signatureMessage(m_signature(*m_set));
  m_splitter(*m_content, hash, m_signatureMessage);
  return m_multipart(m_splitter, m_contentType.m_boundary.Written());
}

void SignedMessageMaker::ReceiveEnd(std::uint32_t) {
  if (m_set) m_set->VerifySigners(m_hashes);
}

void ReadActionFile(const FileLocation& file, const SignatureAcceptancePolicy& policy, SignatureSet& set, STACK_OF(X509)* certificates) {
  SignedMessageMaker signedMessage;
  MessageReceiver& receiver = signedMessage(LineReceiver::ignore(), set);
  set.AddContextualCertificates(certificates);
  ReadFile(file, receiver, 0);
  // Authorization must follow ReadFile, since the signers are verified when the end of the message
  // is received.
  set.AuthorizeSigners(policy);
  set.ThrowAuthorizationError();
}
