// X509RevocationStore: the process-wide store of the CRLs that signed
// content brought, and the answers whether a certificate is revoked by its
// issuer, directly or indirectly.
//
// A CRL is kept only when a certificate it carries or a candidate issuer
// signed it (issuer names are not compared) and it is newer (lastUpdate)
// than every stored CRL of that issuer key in its class: CRLs with a
// critical extension compete only among themselves, so such a CRL, which
// revokes nothing directly, never removes or blocks an issuer's ordinary
// CRL. Dates play no part in the answers. CRLs with an authority key
// identifier are kept sorted by it; the others are searched linearly.
// Indirect revocations (a private CRL extension carrying another issuer's
// revocation list) count only when a policy accepts the carrying CRL.
//
// Every operation holds the store's recursive lock for its whole run, also
// while an indirect-revocation policy asks the store again on the same
// thread. The store's CRLs are its own deep copies.
#pragma once

#include <openssl/x509.h>

#include <vector>

#include "AutoX509.h"
#include "AutoX509Stack.h"
#include "Buffer.h"
#include "CriticalSectionPL.h"
#include "Exceptions.h"
#include "KlondaObjects.h"
#include "TimeObject.h"

DECLARE_EXCEPTION(CertificateRevoked, DebuggableException);
DECLARE_EXCEPTION(CertificateIndirectlyRevoked, CertificateRevoked);
DECLARE_EXCEPTION(InvalidASN1_TIME, DebuggableException);

// Decides whether an indirect revocation by a CRL counts.
class IndirectRevocationPolicy {
public:
  virtual ~IndirectRevocationPolicy() = default;
  virtual bool IndirectRevocationIsAuthorized(X509* revokedCertificate, X509_CRL* revokingCRL) const = 0;
};

// One indexed CRL: the CRL (owned by the store's stack) and its authority
// key identifier (owned by the entry in the key-identifier index, null in
// the other).
struct CRLWithKeyID {
  X509_CRL* crl;
  AUTHORITY_KEYID* keyID;
};
bool operator<(const CRLWithKeyID& a, const CRLWithKeyID& b);
bool operator<(const CRLWithKeyID& a, const ASN1_OCTET_STRING* key);
bool operator<(const ASN1_OCTET_STRING* key, const CRLWithKeyID& a);

// One revocation list of another issuer carried by a stored CRL.
class IndirectRevocationIndexEntry {
public:
  IndirectRevocationIndexEntry(X509_CRL* crl, AutoX509_CRL revocations) : crl(crl), m_revocations(revocations) {}

  // The list read as a CRL view (KlondaObjects.h): its issuer is the other
  // issuer, its revoked entries and extensions are the list's.
  X509_CRL* Revocations() const { return m_revocations; }

  X509_CRL* crl;  // the carrying CRL, not owned

private:
  AutoX509_CRL m_revocations;
};

// The indirect revocations of the stored CRLs, sorted by the other issuer's
// name; among equal names an earlier-added CRL's entries come first.
class IndirectRevocationIndex {
public:
  void AddIndirectRevocations(X509_CRL* crl);
  void RemoveIndirectRevocations(X509_CRL* crl);
  bool IsIndirectlyRevoked(X509* certificate, const IndirectRevocationPolicy& policy) const;
  void Clear();
  std::size_t Count() const { return m_entries.size(); }

private:
  std::vector<IndirectRevocationIndexEntry> m_entries;
};

class X509RevocationStore {
public:
  static X509RevocationStore& The();

  X509RevocationStore();
  ~X509RevocationStore();
  X509RevocationStore(const X509RevocationStore&) = delete;
  X509RevocationStore& operator=(const X509RevocationStore&) = delete;

  // Stores a copy of the CRL when its issuer is found and it is newer than
  // what is stored for that issuer. OpenSSL failures propagate.
  void Add(X509_CRL* crl, STACK_OF(X509)* candidateIssuers);
  // The issuer must be the certificate's issuer.
  bool IsRevoked(X509* certificate, X509* issuer) const;
  void CheckRevocation(X509* certificate, X509* issuer) const;
  bool IsIndirectlyRevoked(X509* certificate, const IndirectRevocationPolicy& policy) const;
  void CheckIndirectRevocation(X509* certificate, const IndirectRevocationPolicy& policy) const;
  // A copy of the newest stored CRL signed by the issuer, or empty.
  AutoX509_CRL GetBestCRL(X509* issuer) const;
  // Copies of all stored CRLs, in order of addition (after a load, in file
  // order).
  AutoX509_CRLStack GetRevocationStack() const;
  bool IsEmpty() const;
  void Clear();
  void Clear(const CriticalSectionTokenPL& held);

  // The file form: one CRL set (AutoX509Stack.h).
  unsigned long WrittenSizeBound() const;
  // The buffer must have WrittenSizeBound bytes of room.
  void Write(Buffer& out) const;
  // Replaces the contents by the CRLs of a file form; an empty buffer
  // empties the store. A form that does not decode leaves the store empty
  // and throws ReadX509_CRLStackFailed.
  void Read(ConstBuffer& in);

private:
  void Index(X509_CRL* crl, AutoAuthorityKeyID keyID);
  void Delete(const CRLWithKeyID& entry);

  AutoX509_CRLStack m_revocationStack;
  std::vector<CRLWithKeyID> m_crlsWithKeyIDs;
  std::vector<CRLWithKeyID> m_crlsWithoutKeyIDs;
  IndirectRevocationIndex m_indirectRevocations;
  CriticalSectionPL m_lock;
};

// Offers every CRL of the signature's signed content to the store.
void StoreRevocations(PKCS7* signature, STACK_OF(X509)* certificates, X509RevocationStore& store);
// Whether some certificate of the chain but the last is revoked by the next.
bool IsRevoked(STACK_OF(X509)* chain, const X509RevocationStore& store);
void CheckRevocation(STACK_OF(X509)* chain, const X509RevocationStore& store);
// Whether any certificate of the chain, the last included, is indirectly
// revoked.
bool IsIndirectlyRevoked(STACK_OF(X509)* chain, const IndirectRevocationPolicy& policy, const X509RevocationStore& store);
void CheckIndirectRevocation(STACK_OF(X509)* chain, const IndirectRevocationPolicy& policy, const X509RevocationStore& store);

// The first revoked entry with the serial revokes it, unless the list or
// that entry has a critical extension. Sorts the list's entries in place
// on first use.
bool RevokesSerialNumber(X509_CRL* revocationList, const ASN1_INTEGER* serial);
bool RevokesSerialNumber(X509_CRL_INFO* revocationList, const ASN1_INTEGER* serial);
// The decoded authority key identifier of the list; empty for null or none.
AutoAuthorityKeyID KeyIDExtension(X509_CRL_INFO* revocationList);

// UTCTime or GeneralizedTime, 13 or 15 characters ending in 'Z', digits
// before; UTCTime years from 50 are 19xx. InvalidASN1_TIME otherwise.
TimeObject ConvertASN1_TIME(const ASN1_TIME* time);
// True when the old CRL's lastUpdate is earlier than the new one's; a new
// time that does not convert gives false, an old one that does not true.
bool ShouldReplace(X509_CRL* newCRL, X509_CRL* oldCRL);
