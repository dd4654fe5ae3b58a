/*
 * Owns OpenSSL BIOs, BIO chains and keys, and reads, writes and checks private keys with them. A
 * chain is held through its first BIO alone, and OpenSSL's links lead to the others. Failures
 * become exceptions, apart from GetPublicKey, which returns an empty key, and
 * CertificateMatchesPrivateKey, which returns false.
 */
#include "AutoBIO.h"

#include <openssl/pem.h>

#include <climits>
#include <cstring>

void AutoBIO::DisposeBIO(BIO* bio) {
  if (bio) BIO_free(bio);
}

void AutoEVP_PKEY::DisposeEVP_PKEY(EVP_PKEY* key) {
  if (key) EVP_PKEY_free(key);
}

void AutoBIODeque::DisposeBIODeque(BIO* head) {
  while (head) {
    // BIO_pop unlinks head and returns its successor. It has to run before head is freed, or the
    // rest of the chain would be lost.
    BIO* next = BIO_pop(head);
    BIO_free(head);
    head = next;
  }
}

AutoBIODeque& AutoBIODeque::operator=(AutoBIO head) {
  DisposeBIODeque(m_head);
  m_head = head.Release();
  return *this;
}

void AutoBIODeque::PushBack(AutoBIO bio) {
  if (!m_head) {
    m_head = bio.Release();
    return;
  }
  // BIO_push walks to the end of the chain, so the new BIO becomes the last one. The chain owns it
  // from here on, hence the release.
  BIO_push(m_head, bio.Get());
  bio.Release();
}

// Hands the first BIO to the caller, unlinked from the others, and makes its successor the head.
// An empty deque gives an empty AutoBIO.
AutoBIO AutoBIODeque::PopFront() {
  BIO* head = m_head;
  if (head) m_head = BIO_pop(head);
  return AutoBIO(head);
}

AutoBIO NewBIO(const BIO_METHOD* method) {
  AutoBIO bio(BIO_new(method));
  if (bio.Empty()) throw NewBIOFailed();
  return bio;
}

AutoBIO NewDigestBIO(const EVP_MD* digest) {
  AutoBIO bio(BIO_new(BIO_f_md()));
  if (bio.Empty()) throw NewDigestBIOFailed();
  if (BIO_ctrl(bio, BIO_C_SET_MD, 0, const_cast<EVP_MD*>(digest)) < 1) throw NewDigestBIOFailed();
  return bio;
}

BIO* operator<<(BIO* bio, ConstData bytes) {
  // BIO_write returns 0 for zero bytes, which the test below would take for a failure, so empty
  // input ends here.
  if (!bio || bytes.Empty()) return bio;
  if (bytes.Length() > static_cast<std::size_t>(INT_MAX)) throw BIOWriteFailed();
  if (BIO_write(bio, bytes.m_start, static_cast<int>(bytes.Length())) <= 0) throw BIOWriteFailed();
  return bio;
}

void FlushBIO(BIO* bio) {
  if (!bio) return;
  if (BIO_ctrl(bio, BIO_CTRL_FLUSH, 0, nullptr) < 1) throw FlushBIOFailed();
}

AutoEVP_PKEY CreateEmptyPublicKey() {
  AutoEVP_PKEY key(EVP_PKEY_new());
  if (key.Empty()) throw CreateEmptyPublicKeyFailed();
  return key;
}

// X509_get_pubkey adds a reference that the result owns. The result is empty for a null
// certificate or a key that OpenSSL cannot decode, so callers have to check it.
AutoEVP_PKEY GetPublicKey(X509* certificate) {
  return AutoEVP_PKEY(certificate ? X509_get_pubkey(certificate) : nullptr);
}

namespace {

// Copies the pass phrase without a NUL; 0 (the read fails) when it does not
// fit the room offered.
int PassPhraseCallback(char* buffer, int size, int, void* passPhrase) {
  const ConstData& phrase = *static_cast<const ConstData*>(passPhrase);
  // A phrase that fills the buffer exactly is accepted: with size 8, eight bytes are copied and
  // nine are refused.
  if (size < 0 || static_cast<std::size_t>(size) < phrase.Length()) return 0;
  if (!phrase.Empty()) std::memcpy(buffer, phrase.m_start, phrase.Length());
  return static_cast<int>(phrase.Length());
}

}  // namespace

AutoEVP_PKEY ReadPrivateKey(BIO* bio, ConstData passPhrase) {
  // The callback gets the address of this function's own parameter, which lives until the read is
  // done. OpenSSL calls it only for an encrypted key.
  AutoEVP_PKEY key(PEM_read_bio_PrivateKey(bio, nullptr, PassPhraseCallback, &passPhrase));
  if (key.Empty()) throw ReadPrivateKeyFailed();
  return key;
}

// Without a cipher the key is written unencrypted and the pass phrase is ignored.
void WritePrivateKey(BIO* bio, EVP_PKEY* key, const EVP_CIPHER* cipher, ConstData passPhrase) {
  if (passPhrase.Length() > static_cast<std::size_t>(INT_MAX)) throw WritePrivateKeyFailed();
  char* text = cipher ? const_cast<char*>(passPhrase.Chars()) : nullptr;
  int length = cipher ? static_cast<int>(passPhrase.Length()) : 0;
  if (PEM_write_bio_PKCS8PrivateKey(bio, key, cipher, text, length, nullptr, nullptr) != 1) throw WritePrivateKeyFailed();
}

bool CertificateMatchesPrivateKey(X509* certificate, EVP_PKEY* key) { return X509_check_private_key(certificate, key) > 0; }

void CheckCertificateMatchesPrivateKey(X509* certificate, EVP_PKEY* key) {
  if (!CertificateMatchesPrivateKey(certificate, key)) throw CertificateDoesNotMatchPrivateKey();
}
