// Accessors for the site facts in certificate subjects, subject-name entries,
// chain positions, serial numbers and validity dates.
//
// Site certificates carry facts as subject entries of the attribute "name"
// (NID 173) whose data begins with a head ("GatherURL:", "Server:",
// "Hash:", "Sitename:", "Type:"); the value is what follows the head. None
// of these throws: a missing certificate, subject, entry, time or chain
// position gives an empty range, false, 0 or null. Ranges point into the
// certificate and are valid while it lives.
#pragma once

#include <openssl/x509.h>

#include "Data.h"
#include "HashAlgorithmReceiver.h"

ConstData FirstNameEntry(X509* certificate, int nid);
ConstData FirstCommonName(X509* certificate);
ConstData FirstOrganization(X509* certificate);
ConstData CommonName(X509* certificate);
// The value of the first NID-173 entry whose data starts with the head
// (byte for byte, case-sensitive).
ConstData FirstNameWithHead(X509* certificate, ConstData head);
ConstData GatherURL(X509* certificate);
ConstData Server(X509* certificate);
ConstData HashName(X509* certificate);
ConstData SiteName(X509* certificate);
ConstData AdministratorType(X509* certificate);
// The digests that the "Hash:" value names (micalg names).
HashAlgorithmSet Hash(X509* certificate);
// True without a "Type:" value or with an empty one; else exactly when the
// value is "Administrator".
bool IsAdministrator(X509* certificate);

// Positions counted from the end of a verified chain (signer first, trust
// anchor last); null where the chain is too short.
X509* RootCertificate(STACK_OF(X509)* chain);
X509* RegistrarCertificate(STACK_OF(X509)* chain);
X509* OwnerCertificate(STACK_OF(X509)* chain);

// The serial number when it is 1 to 2147483647, else 0.
unsigned int SerialNumber(X509* certificate);
// The validity start and end as "DD Mon YYYY HH:MM:SS GMT" (a one-digit day
// without padding: 23 bytes) in the caller's buffer, which must be longer
// than 24 bytes; empty otherwise, and for a time that does not print in
// exactly that form (not in GMT, fractional seconds).
ConstData CertificateStartDate(X509* certificate, const Data& buffer);
ConstData CertificateExpirationDate(X509* certificate, const Data& buffer);
