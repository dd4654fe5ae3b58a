// Owners of certificates, certificate and CRL extensions, authority key
// identifiers and CRLs, and their operations.
//
// Certificates are shared by reference count: DuplicateX509 adds a reference
// and each owner drops its own. CRLs, extensions and identifiers are never
// shared; their Duplicate functions copy deeply. Every OpenSSL failure is
// thrown as the class named after the operation. Pointer arguments must be
// non-null unless a function says otherwise.
#pragma once

#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "Data.h"
#include "Exceptions.h"
#include "OpenSSLOwner.h"

KLD_OPENSSL_OWNER(AutoX509, X509, DisposeX509);
KLD_OPENSSL_OWNER(AutoX509Extension, X509_EXTENSION, DisposeX509Extension);
KLD_OPENSSL_OWNER(AutoAuthorityKeyID, AUTHORITY_KEYID, DisposeAuthorityKeyID);
KLD_OPENSSL_OWNER(AutoX509_CRL, X509_CRL, DisposeX509_CRL);

DECLARE_EXCEPTION(CreateX509Failed, DebuggableException);
DECLARE_EXCEPTION(AddCertificateExtension_Failed, DebuggableException);
DECLARE_EXCEPTION(DeleteCertificateExtensionsByNID_Failed, DebuggableException);
DECLARE_EXCEPTION(RegisterX509ExtensionType_Failed, DebuggableException);
DECLARE_EXCEPTION(DuplicateX509Extension_Failed, DebuggableException);
DECLARE_EXCEPTION(MakeX509Extension_Failed, DebuggableException);
DECLARE_SIGNAL(NewAuthorityKeyID_Failed);
DECLARE_SIGNAL(MakeAuthorityKeyID_Failed);
DECLARE_EXCEPTION(CreateX509_CRL_Failed, DebuggableException);
DECLARE_EXCEPTION(DuplicateX509_CRL_Failed, DebuggableException);
DECLARE_EXCEPTION(AddCRLExtension_Failed, DebuggableException);
DECLARE_EXCEPTION(DeleteCRLExtensionsByNID_Failed, DebuggableException);

// Certificates.
AutoX509 CreateX509();
// The first certificate of the DER bytes; what follows it is ignored.
AutoX509 CreateX509(ConstData der);
// The same certificate, one reference more.
AutoX509 DuplicateX509(X509* certificate);
// False when either certificate or serial number is missing.
bool SerialNumbersAreEqual(X509* a, X509* b);
// The DER of both public-key records, byte for byte; false when either is
// missing.
bool PublicKeysAreEqual(X509* a, X509* b);
// Equal subject, issuer and serial, and equal subject key identifiers where
// both have one.
bool IdenticalForCertificateLookup(X509* a, X509* b);
// Has OpenSSL compute the cached extension values; null does nothing.
void CacheExtensions(X509* certificate);
// The certificate keeps its own copy of the extension.
void AddExtension(X509* certificate, X509_EXTENSION* extension);
// Deletes every extension whose object is the NID's, from the last to the
// first.
void DeleteExtensionsByNID(X509* certificate, int nid);
// Adds a critical key usage extension with the usage bits (bit 0 is
// digitalSignature).
void AddKeyUsageExtension(X509* certificate, unsigned long usage);
bool IsSignedBy(X509* certificate, EVP_PKEY* key);

// Extensions and authority key identifiers.
// Returns the method's extension NID.
int RegisterX509ExtensionType(X509V3_EXT_METHOD* method);
AutoX509Extension DuplicateX509Extension(X509_EXTENSION* extension);
// Encodes the value (it stays the caller's).
AutoX509Extension MakeX509Extension(int nid, bool critical, void* value);
AutoX509Extension MakeX509Extension(AUTHORITY_KEYID* identifier);
// A critical key usage extension in which bit i is set for each bit i of
// usage.
AutoX509Extension MakeKeyUsageExtension(unsigned long usage);
AutoAuthorityKeyID NewAuthorityKeyID();
// An identifier whose key identifier copies the issuer's subject key
// identifier.
AutoAuthorityKeyID MakeAuthorityKeyID(X509* issuer);

// CRLs.
AutoX509_CRL CreateX509_CRL();
AutoX509_CRL DuplicateX509_CRL(X509_CRL* crl);
// The decoded authority key identifier; empty for a null CRL or none.
AutoAuthorityKeyID KeyIDExtension(X509_CRL* crl);
void AddExtension(X509_CRL* crl, X509_EXTENSION* extension);
void DeleteExtensionsByNID(X509_CRL* crl, int nid);
// False for a null key.
bool IsSignedBy(X509_CRL* crl, EVP_PKEY* key);
// The candidate whose subject is the CRL's issuer (X509_NAME_cmp), whose
// subject key identifier (if any) is the CRL's key identifier (if any), and
// whose key verifies the CRL; null when there is none. Not a new reference.
X509* FindIssuingCertificate(X509_CRL* crl, STACK_OF(X509)* candidates);
