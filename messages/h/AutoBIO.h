// Owners of OpenSSL BIOs and keys, and their operations.
//
// AutoBIO holds one BIO; AutoBIODeque holds the head of a chain of BIOs that
// OpenSSL links itself (BIO_push), and frees the whole chain from the head.
// AutoEVP_PKEY holds a key. Every OpenSSL failure is thrown as the class
// named after the operation; nothing is logged and the OpenSSL error queue
// is left alone. Pointer arguments must be non-null unless a function says
// otherwise.
#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "Data.h"
#include "Exceptions.h"
#include "OpenSSLOwner.h"

KLD_OPENSSL_OWNER(AutoBIO, BIO, DisposeBIO);
KLD_OPENSSL_OWNER(AutoEVP_PKEY, EVP_PKEY, DisposeEVP_PKEY);

DECLARE_EXCEPTION(NewBIOFailed, DebuggableException);
DECLARE_EXCEPTION(NewDigestBIOFailed, DebuggableException);
DECLARE_EXCEPTION(BIOWriteFailed, DebuggableException);
DECLARE_EXCEPTION(FlushBIOFailed, DebuggableException);
DECLARE_EXCEPTION(CreateEmptyPublicKeyFailed, DebuggableException);
DECLARE_EXCEPTION(ReadPrivateKeyFailed, DebuggableException);
DECLARE_EXCEPTION(WritePrivateKeyFailed, DebuggableException);
DECLARE_EXCEPTION(CertificateDoesNotMatchPrivateKey, DebuggableException);

class AutoBIODeque {
public:
  static void DisposeBIODeque(BIO* head);

  AutoBIODeque() = default;
  explicit AutoBIODeque(AutoBIO head) : m_head(head.Release()) {}
  AutoBIODeque(AutoBIODeque&& other) noexcept : m_head(other.m_head) { other.m_head = nullptr; }
  AutoBIODeque& operator=(AutoBIO head);
  AutoBIODeque(const AutoBIODeque&) = delete;
  AutoBIODeque& operator=(const AutoBIODeque&) = delete;
  ~AutoBIODeque() { DisposeBIODeque(m_head); }

  // Appends the BIO at the end of the chain and empties the owner; on an
  // empty deque it becomes the head.
  void PushBack(AutoBIO bio);
  // Detaches the head; the next BIO becomes the head. Empty when the deque
  // is empty.
  AutoBIO PopFront();

  BIO* Head() const { return m_head; }
  bool Empty() const { return m_head == nullptr; }

private:
  BIO* m_head = nullptr;
};

AutoBIO NewBIO(const BIO_METHOD* method);
// A message-digest filter for the digest.
AutoBIO NewDigestBIO(const EVP_MD* digest);
// One BIO_write of the bytes; a null BIO or empty bytes write nothing. Any
// positive result counts as success.
BIO* operator<<(BIO* bio, ConstData bytes);
// A null BIO does nothing.
void FlushBIO(BIO* bio);

AutoEVP_PKEY CreateEmptyPublicKey();
// A new reference to the certificate's key; empty when it has no usable key.
// Never throws.
AutoEVP_PKEY GetPublicKey(X509* certificate);
// A PEM private key, decrypted with the pass phrase when it is encrypted.
// A pass phrase longer than the room OpenSSL offers fails the read.
AutoEVP_PKEY ReadPrivateKey(BIO* bio, ConstData passPhrase);
// PKCS#8 PEM; a null cipher writes the key unencrypted.
void WritePrivateKey(BIO* bio, EVP_PKEY* key, const EVP_CIPHER* cipher, ConstData passPhrase);
bool CertificateMatchesPrivateKey(X509* certificate, EVP_PKEY* key);
void CheckCertificateMatchesPrivateKey(X509* certificate, EVP_PKEY* key);
