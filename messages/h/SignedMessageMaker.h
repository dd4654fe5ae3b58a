// The signed-message reader: a multipart/signed message (RFC 1847) whose
// first part is the content and whose later parts are detached PKCS#7
// signatures of type application/pkcs7-signature.
//
// SignedMessageMaker reads the message in one pass as it streams: the
// content part goes, line by line and unchanged, to the caller's line
// receiver and, with every line break as CR LF and without the break before
// the next delimiter, to the digests that "micalg" names; each signature
// part is transfer-decoded and its PKCS#7 structure added to the
// SignatureSet; at the message's end the set verifies its signers. Whether
// the content may be used is decided afterwards by AuthorizeSigners and
// ThrowAuthorizationError: the content receiver may already have seen it
// all, so callers keep what it built only when that returns.
//
// A signature part larger than cSignaturePartLimit decoded bytes is dropped
// unread, so a hostile file cannot make the reader hold it in memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "AutoBIO.h"
#include "BufferFiller.h"
#include "ContentTypeReceiver.h"
#include "Exceptions.h"
#include "FileLocation.h"
#include "HashSet.h"
#include "MessageMaker.h"
#include "MessageReceiver.h"
#include "MultipartSplitter.h"
#include "PKCS7SignaturePolicy.h"
#include "PKCS7SignatureSet.h"
#include "StructuredFieldMaker.h"
#include "TransferDecodingDataMaker.h"

DECLARE_EXCEPTION(NoAuthorizedSignature, DebuggableException);
DECLARE_EXCEPTION(NoVerifiedSignature, NoAuthorizedSignature);
DECLARE_EXCEPTION(NotASignedMessage, NoVerifiedSignature);

class SignatureSet : public PKCS7SignatureSet {
public:
  SignatureSet() = default;
  // Only a PKCS7SignaturePolicy authorizes anything.
  void AuthorizeSigners(const SignatureAcceptancePolicy& policy);
  // NoVerifiedSignature without verified signers, else NoAuthorizedSignature
  // without authorized chains.
  void ThrowAuthorizationError() const;
};

// Collects one decoded signature part and adds it to the set at its end.
class PKCS7SignatureMaker : public DataReceiver {
public:
  // Generous: real signatures carry a few certificates and CRLs.
  static constexpr std::size_t cSignaturePartLimit = std::size_t{1} << 20;

  PKCS7SignatureMaker() = default;
  DataReceiver& operator()(PKCS7SignatureSet& set) {
    m_set = &set;
    return *this;
  }
  void Start() override;
  void Receive(ConstData bytes) override;
  void ReceiveEnd() override;

private:
  PKCS7SignatureSet* m_set = nullptr;
  AutoBIO m_bio;
  std::size_t m_size = 0;
  bool m_tooLarge = false;
};

// Reads each part after the content: its "content-type" and
// "content-transfer-encoding", and the body of a PKCS#7 signature part.
class SignatureMaker : public MessageReceiver {
public:
  SignatureMaker() = default;
  SignatureMaker(const SignatureMaker&) = delete;
  SignatureMaker& operator=(const SignatureMaker&) = delete;
  MessageReceiver& operator()(SignatureSet& set) {
    m_set = &set;
    return *this;
  }
  void Start(std::uint32_t position) override;
  DataReceiver& StartField(std::uint32_t position, ConstData name) override;
  LineReceiver& StartBody(std::uint32_t position) override;

private:
  SignatureSet* m_set = nullptr;
  ContentTypeReceiver m_contentType;
  StructuredFieldMaker m_fieldMaker;
  BufferOfSize<32> m_encoding;
  BufferFiller m_filler;
  PKCS7SignatureMaker m_pkcs7;
  TransferDecodingDataMaker m_decoding;
};

// The first part to the content receiver and the hash, every later part to
// the signature receiver.
class SignatureSplitter : public LineReceiver {
public:
  SignatureSplitter() = default;
  SignatureSplitter(LineReceiver& content, DataReceiver& hash, LineReceiver& signature) { (*this)(content, hash, signature); }
  LineReceiver& operator()(LineReceiver& content, DataReceiver& hash, LineReceiver& signature);
  // The next part is the content part again.
  void Reset() { m_inContent = true; }
  void Start(std::uint32_t position) override;
  void Receive(ConstData text) override;
  void ReceiveLineBreak(Range<std::uint32_t> lineBreak) override;
  void ReceiveEnd(std::uint32_t position) override;

  std::uint32_t First() const { return m_first; }
  std::uint32_t Last() const { return m_last; }

private:
  LineReceiver* m_content = &LineReceiver::ignore();
  DataReceiver* m_hash = &DataReceiver::ignore();
  LineReceiver* m_signature = &LineReceiver::ignore();
  std::uint32_t m_first = 0;
  std::uint32_t m_last = 0;
  bool m_inContent = true;
};

class SignedMessageMaker : public MessageReceiver {
public:
  SignedMessageMaker() = default;
  SignedMessageMaker(const SignedMessageMaker&) = delete;
  SignedMessageMaker& operator=(const SignedMessageMaker&) = delete;
  MessageReceiver& operator()(LineReceiver& content, SignatureSet& set) {
    m_content = &content;
    m_set = &set;
    return *this;
  }
  void Start(std::uint32_t position) override;
  DataReceiver& StartField(std::uint32_t position, ConstData name) override;
  // NotASignedMessage unless the message is multipart/signed.
  LineReceiver& StartBody(std::uint32_t position) override;
  void ReceiveEnd(std::uint32_t position) override;

private:
  SignatureSet* m_set = nullptr;
  LineReceiver* m_content = &LineReceiver::ignore();
  ContentTypeReceiver m_contentType;
  StructuredFieldMaker m_fieldMaker;
  HashSet m_hashes;
  SignatureMaker m_signature;
  MessageMaker m_signatureMessage;
  SignatureSplitter m_splitter;
  MultipartSplitter m_multipart;
};

// Reads a signed file whose content is not wanted; returns only when at
// least one signer is verified and authorized by the policy. The
// certificates (may be null) join the set's contextual certificates.
void ReadActionFile(const FileLocation& file, const SignatureAcceptancePolicy& policy, SignatureSet& set, STACK_OF(X509)* certificates);
