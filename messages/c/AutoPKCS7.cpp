/*
 * Builds and inspects PKCS #7 signatures and envelopes through owning wrappers, and throws when a
 * building step fails. A new object has no type, so SetType comes first: OpenSSL accepts
 * certificates, CRLs, signers, a cipher or recipients only in a type that has room for them. The
 * plural functions add one element at a time, so an exception leaves the earlier ones in place.
 */
#include "AutoPKCS7.h"

void AutoPKCS7::DisposePKCS7(PKCS7* signature) {
  if (signature) PKCS7_free(signature);
}

void AutoPKCS7SignerInfo::DisposePKCS7SignerInfo(PKCS7_SIGNER_INFO* signer) {
  if (signer) PKCS7_SIGNER_INFO_free(signer);
}

AutoPKCS7 CreatePKCS7() {
  AutoPKCS7 signature(PKCS7_new());
  if (signature.Empty()) throw CreatePKCS7Failed();
  return signature;
}

AutoPKCS7 DuplicatePKCS7(PKCS7* signature) {
  AutoPKCS7 copy(PKCS7_dup(signature));
  if (copy.Empty()) throw DuplicatePKCS7Failed();
  return copy;
}

AutoX509ReferenceStack GetSigners(PKCS7* signature, STACK_OF(X509)* extra) {
  // The signers are borrowed, so the result frees the list but not the certificates. Flags of 0
  // let OpenSSL search the certificates inside the signature as well as extra. A failure gives an
  // empty result, not an exception.
  return AutoX509ReferenceStack(PKCS7_get0_signers(signature, extra, 0));
}

// A serial number is unique only within one issuer, so both the serial and the issuer name must
// agree. If any part is missing there is no match.
bool Matches(PKCS7_SIGNER_INFO* signer, X509* certificate) {
  if (!signer || !certificate) return false;
  PKCS7_ISSUER_AND_SERIAL* named = signer->issuer_and_serial;
  if (!named || !named->issuer || !named->serial) return false;
  const X509_NAME* issuer = X509_get_issuer_name(certificate);
  const ASN1_INTEGER* serial = X509_get0_serialNumber(certificate);
  if (!issuer || !serial) return false;
  return ASN1_INTEGER_cmp(named->serial, serial) == 0 && X509_NAME_cmp(named->issuer, issuer) == 0;
}

void SetType(PKCS7* signature, int nid) {
  if (PKCS7_set_type(signature, nid) != 1) throw PKCS7SetTypeFailed();
}

void SetDetached(PKCS7* signature, bool detached) {
  // OpenSSL returns the flag it has set, so 0 is the normal result of clearing it and does not
  // mean failure.
  PKCS7_ctrl(signature, PKCS7_OP_SET_DETACHED_SIGNATURE, detached ? 1 : 0, nullptr);
}

void SetCipher(PKCS7* envelope, const EVP_CIPHER* cipher) {
  if (PKCS7_set_cipher(envelope, cipher) != 1) throw PKCS7SetCipherFailed();
}

void AddRecipient(PKCS7* envelope, X509* certificate) {
  // The returned recipient entry belongs to the envelope; only its presence is tested.
  if (!PKCS7_add_recipient(envelope, certificate)) throw PKCS7AddRecipientFailed();
}

void AddRecipients(PKCS7* envelope, STACK_OF(X509)* certificates) {
  // A null stack counts -1 elements, so the loop does not run.
  for (int i = 0; i < sk_X509_num(certificates); ++i) AddRecipient(envelope, sk_X509_value(certificates, i));
}

void AddCertificate(PKCS7* signature, X509* certificate) {
  // OpenSSL takes a reference of its own, so the caller keeps its certificate.
  if (PKCS7_add_certificate(signature, certificate) != 1) throw PKCS7AddCertificateFailed();
}

void AddCertificates(PKCS7* signature, STACK_OF(X509)* certificates) {
  for (int i = 0; i < sk_X509_num(certificates); ++i) AddCertificate(signature, sk_X509_value(certificates, i));
}

void AddRevocationList(PKCS7* signature, X509_CRL* crl) {
  if (PKCS7_add_crl(signature, crl) != 1) throw PKCS7AddRevocationListFailed();
}

void AddRevocationLists(PKCS7* signature, STACK_OF(X509_CRL)* crls) {
  for (int i = 0; i < sk_X509_CRL_num(crls); ++i) AddRevocationList(signature, sk_X509_CRL_value(crls, i));
}

void AddSigner(PKCS7* signature, AutoPKCS7SignerInfo signer) {
  if (PKCS7_add_signer(signature, signer) != 1) throw PKCS7AddSignerFailed();
  // The signature owns the signer only after a successful add; until then an exception lets the
  // wrapper free it.
  signer.Release();
}
