// The maker's private object identifiers and the two private CRL
// extensions (indirect revocation, supporting certificates).
//
// Each identifier is the private arc (KlondaDeployment.h, 8 content octets)
// followed by one or two components below 0x80, registered with OpenSSL as
// a named object on its first use; NIDs are allocated at run time and are
// compared only within one process. Registrations are made once even when
// threads arrive together; one that threw is tried again on the next call.
// The extensions are registered before OpenSSL is asked to encode or decode
// them.
//
// The indirect-revocation extension carries the to-be-signed part of
// another issuer's CRL (TBSCertList); the supporting-certificates extension
// a certificate set (AutoX509Stack.h). OpenSSL 3 keeps the to-be-signed
// part opaque, so it is read as a RevocationList view: a CertificateList
// around the same bytes, whose issuer, revoked entries and extensions are
// those of the to-be-signed part (its signature is not one).
#pragma once

#include <openssl/asn1.h>
#include <openssl/x509.h>

#include "AutoX509.h"
#include "AutoX509Stack.h"
#include "Exceptions.h"
#include "OpenSSLOwner.h"

KLD_OPENSSL_OWNER(AutoX509_CRL_INFO, X509_CRL_INFO, DisposeX509_CRL_INFO);

DECLARE_EXCEPTION(AddObjectToOpenSSLTablesFailed, DebuggableException);
DECLARE_EXCEPTION(GetKLDIndirectRevocationFailed, DebuggableException);
DECLARE_EXCEPTION(GetCRLSupportingCertificatesFailed, DebuggableException);
DECLARE_EXCEPTION(AddCRL_INFOExtension_Failed, DebuggableException);

// OBJ_add_object; returns the NID.
int AddObjectToOpenSSLTables(const ASN1_OBJECT* object);

namespace klonda_objects_detail {
struct IdentifierRecord;
int Register(IdentifierRecord& record, const unsigned char* components, int count, const char* shortName, const char* longName);
IdentifierRecord& NewRecord();
}  // namespace klonda_objects_detail

// The arc's own object, "klonda".
int RightKlondaNID();

// The arc followed by N.
template <unsigned char N>
int MakeNIDOnRightKlondaArc(const char* shortName, const char* longName) {
  static_assert(N < 0x80, "one octet per component");
  static klonda_objects_detail::IdentifierRecord& record = klonda_objects_detail::NewRecord();
  static const unsigned char components[] = {N};
  return klonda_objects_detail::Register(record, components, 1, shortName, longName);
}

// The arc followed by P and S.
template <unsigned char P, unsigned char S>
int MakeSubNIDOnKlondaArc(const char* shortName, const char* longName) {
  static_assert(P < 0x80 && S < 0x80, "one octet per component");
  static klonda_objects_detail::IdentifierRecord& record = klonda_objects_detail::NewRecord();
  static const unsigned char components[] = {P, S};
  return klonda_objects_detail::Register(record, components, 2, shortName, longName);
}

int KLDIndirectRevocationNID();           // arc.4
int KLDActionAuthorizationNID();          // arc.5
int KLDRoleNID();                         // arc.6
int KlondaSupportingCertificatesNID();    // arc.7
int KLDIntendedSiteNID();                 // arc.9
int KLDRoleCustomSiteOwnerNID();          // arc.6.1
int KLDRoleCustomSiteUserNID();           // arc.6.2

// The two role extensions (an OCTET STRING), registered on first use.
int RegisteredCustomSiteOwnerRoleExtensionNID();
int RegisteredCustomSiteUserRoleExtensionNID();

// Indirect revocation.
int RegisteredIndirectRevocationExtensionNID();
AutoX509Extension MakeKLDIndirectRevocationExtension(X509_CRL_INFO* revocations);
void AddKLDIndirectRevocationExtension(X509_CRL* crl, X509_CRL_INFO* revocations);
void DeleteKLDIndirectRevocationExtensions(X509_CRL* crl);
// Sets position to -1 and reads the first one.
AutoX509_CRL_INFO GetFirstKLDIndirectRevocation(X509_CRL* crl, int& position);
// The value of the next indirect-revocation extension after position,
// whose index becomes the position; empty when there is none (position -1)
// or when it does not decode.
AutoX509_CRL_INFO GetNextKLDIndirectRevocation(X509_CRL* crl, int& position);

// Supporting certificates.
int RegisteredSupportingCertificatesExtensionNID();
AutoX509Extension MakeSupportingCertificatesExtension(STACK_OF(X509)* certificates);
void AddSupportingCertificatesExtension(X509_CRL* crl, STACK_OF(X509)* certificates);
void DeleteSupportingCertificates(X509_CRL* crl);
// Empty when the CRL has no such extension, or more than one.
AutoX509Stack GetSupportingCertificates(X509_CRL* crl);

// The to-be-signed part of a CRL, and the part read as a CRL view.
AutoX509_CRL_INFO CRLInformation(X509_CRL* crl);
AutoX509_CRL RevocationListView(X509_CRL_INFO* revocations);
// The to-be-signed part with a copy of the extension appended.
void AddExtension(AutoX509_CRL_INFO& revocations, X509_EXTENSION* extension);
