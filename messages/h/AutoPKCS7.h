// Owners of PKCS#7 structures and signer infos, and their operations.
//
// PKCS#7 structures are never shared: DuplicatePKCS7 copies deeply. A signer
// info handed to AddSigner belongs to the structure from then on; one that
// was not is freed by its owner. Every OpenSSL failure is thrown as the class
// named after the operation. Pointer arguments must be non-null.
#pragma once

#include <openssl/pkcs7.h>

#include "AutoX509Stack.h"
#include "Exceptions.h"
#include "OpenSSLOwner.h"

KLD_OPENSSL_OWNER(AutoPKCS7, PKCS7, DisposePKCS7);
KLD_OPENSSL_OWNER(AutoPKCS7SignerInfo, PKCS7_SIGNER_INFO, DisposePKCS7SignerInfo);

DECLARE_EXCEPTION(CreatePKCS7Failed, DebuggableException);
DECLARE_EXCEPTION(DuplicatePKCS7Failed, DebuggableException);
DECLARE_EXCEPTION(PKCS7SetTypeFailed, DebuggableException);
DECLARE_EXCEPTION(PKCS7SetCipherFailed, DebuggableException);
DECLARE_EXCEPTION(PKCS7AddRecipientFailed, DebuggableException);
DECLARE_EXCEPTION(PKCS7AddCertificateFailed, DebuggableException);
DECLARE_EXCEPTION(PKCS7AddRevocationListFailed, DebuggableException);
DECLARE_EXCEPTION(PKCS7AddSignerFailed, DebuggableException);

AutoPKCS7 CreatePKCS7();
AutoPKCS7 DuplicatePKCS7(PKCS7* signature);
// The signers' certificates, found among the structure's certificates and
// the extra ones; the stack does not own them. Empty when none is found.
// Never throws.
AutoX509ReferenceStack GetSigners(PKCS7* signature, STACK_OF(X509)* extra);
// Whether the signer info names the certificate: equal serial numbers and
// issuer names (X509_NAME_cmp); false when anything is missing.
bool Matches(PKCS7_SIGNER_INFO* signer, X509* certificate);
void SetType(PKCS7* signature, int nid);
// The result is not tested.
void SetDetached(PKCS7* signature, bool detached);
void SetCipher(PKCS7* envelope, const EVP_CIPHER* cipher);
void AddRecipient(PKCS7* envelope, X509* certificate);
// In stack order; stops at the first failure.
void AddRecipients(PKCS7* envelope, STACK_OF(X509)* certificates);
void AddCertificate(PKCS7* signature, X509* certificate);
void AddCertificates(PKCS7* signature, STACK_OF(X509)* certificates);
void AddRevocationList(PKCS7* signature, X509_CRL* crl);
void AddRevocationLists(PKCS7* signature, STACK_OF(X509_CRL)* crls);
// The structure takes the signer info; on failure the owner keeps it.
void AddSigner(PKCS7* signature, AutoPKCS7SignerInfo signer);
