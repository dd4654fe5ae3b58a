/*
 * Keeps certificate revocation lists and tells whether a certificate is revoked, directly by its
 * issuer's list or indirectly by entries carried inside other lists. m_revocationStack holds the
 * CRLs; the vectors with and without key identifiers and the indirect index only point to them, so
 * they must be updated before a CRL is freed. Add admits a CRL whose signer it finds and drops the
 * older ones it replaces, while Read refills the store from its written form. The public methods
 * that touch the shared members take m_lock, and the chain functions at the end apply the store to
 * whole chains.
 */
#include "X509RevocationStore.h"

#include <openssl/pkcs7.h>

#include <algorithm>

#include "AutoBIO.h"

// --- times -------------------------------------------------------------------

TimeObject ConvertASN1_TIME(const ASN1_TIME* time) {
  if (!time) throw InvalidASN1_TIME();
  const unsigned char* text = ASN1_STRING_get0_data(time);
  int length = ASN1_STRING_length(time);
  // Accepts just the two forms that end in Z: 13 bytes with a two-digit year (YYMMDDHHMMSSZ) and
  // 15 bytes with a four-digit one. Fractions and zone offsets are refused.
  if (!text || (length != 13 && length != 15) || text[length - 1] != 'Z') throw InvalidASN1_TIME();
  for (int i = 0; i < length - 1; ++i) {
    if (text[i] < '0' || text[i] > '9') throw InvalidASN1_TIME();
  }
  const unsigned char* end = text + length;
  // Counting from the end lets both forms share the offsets, as they differ only in the leading
  // century. The minutes are always the two bytes that start five from the end.
  auto two = [end](int fromEnd) { return static_cast<unsigned>((end[-fromEnd] - '0') * 10 + (end[-fromEnd + 1] - '0')); };
  // Two-digit years from 50 up belong to the 1900s: "491231235959Z" is in 2049 and "500101000000Z"
  // in 1950.
  unsigned century = length == 13 ? (text[0] >= '5' ? 19 : 20) : static_cast<unsigned>((text[0] - '0') * 10 + (text[1] - '0'));
  DateRecord date;
  date.m_year = century * 100 + two(13);
  date.m_month = static_cast<Month>(two(11));
  date.m_day = static_cast<std::uint8_t>(two(9));
  TimeOfDay clock;
  clock.m_hour = static_cast<std::uint8_t>(two(7));
  clock.m_minute = static_cast<std::uint8_t>(two(5));
  clock.m_second = static_cast<std::uint8_t>(two(3));
  TimeObject result(date, clock, TimeZone(0));
  // The digits alone may still spell an impossible date, such as month 13.
  if (!result.Valid()) throw InvalidASN1_TIME();
  return result;
}

// Replacement needs a strictly later issue time, so a CRL does not replace one of equal date. If
// the new date cannot be read the answer is false; if only the old one cannot, it is true.
bool ShouldReplace(X509_CRL* newCRL, X509_CRL* oldCRL) {
  TimeObject newTime;
  try {
    newTime = ConvertASN1_TIME(X509_CRL_get0_lastUpdate(newCRL));
  } catch (const InvalidASN1_TIME&) {
    return false;
  }
  try {
    return ConvertASN1_TIME(X509_CRL_get0_lastUpdate(oldCRL)) < newTime;
  } catch (const InvalidASN1_TIME&) {
    return true;
  }
}

// --- revocation lists --------------------------------------------------------

namespace {

// The stack compares pointers to its elements, hence the double indirection.
int RevokedOrder(const X509_REVOKED* const* a, const X509_REVOKED* const* b) {
  return ASN1_INTEGER_cmp(X509_REVOKED_get0_serialNumber(*a), X509_REVOKED_get0_serialNumber(*b));
}

// The first entry with the serial in serial order (entries of equal serial
// stand in the list's order as far as the sort keeps it).
X509_REVOKED* FirstRevokedEntry(X509_CRL* list, const ASN1_INTEGER* serial) {
  STACK_OF(X509_REVOKED)* revoked = X509_CRL_get_REVOKED(list);
  if (!revoked || sk_X509_REVOKED_num(revoked) == 0) return nullptr;
  sk_X509_REVOKED_set_cmp_func(revoked, RevokedOrder);
  X509_REVOKED* probe = X509_REVOKED_new();
  if (!probe) throw std::bad_alloc();
  X509_REVOKED* found = nullptr;
  // OpenSSL copies the serial into the probe, so the cast does not expose the caller's value to
  // change and freeing the probe leaves it alone.
  if (X509_REVOKED_set_serialNumber(probe, const_cast<ASN1_INTEGER*>(serial)) == 1) {
    int index = sk_X509_REVOKED_find(revoked, probe);
    if (index >= 0) found = sk_X509_REVOKED_value(revoked, index);
  }
  X509_REVOKED_free(probe);
  return found;
}

bool HasCriticalExtension(X509_CRL* crl) {
  for (int i = 0; i < X509_CRL_get_ext_count(crl); ++i) {
    if (X509_EXTENSION_get_critical(X509_CRL_get_ext(crl, i))) return true;
  }
  return false;
}

bool HasCriticalExtension(X509_REVOKED* entry) {
  for (int i = 0; i < X509_REVOKED_get_ext_count(entry); ++i) {
    if (X509_EXTENSION_get_critical(X509_REVOKED_get_ext(entry, i))) return true;
  }
  return false;
}

bool Signed(X509* issuer, X509_CRL* crl) {
  AutoEVP_PKEY key = GetPublicKey(issuer);
  // An issuer without a usable key has signed nothing.
  return !key.Empty() && IsSignedBy(crl, key);
}

bool KeyIdentifierMatches(X509* candidate, const ASN1_OCTET_STRING* keyID) {
  CacheExtensions(candidate);
  const ASN1_OCTET_STRING* subjectKeyID = X509_get0_subject_key_id(candidate);
  // A missing identifier on either side does not exclude the candidate; FindSigner's signature
  // check then decides.
  return !subjectKeyID || !keyID || ASN1_OCTET_STRING_cmp(subjectKeyID, keyID) == 0;
}

X509* FindSigner(X509_CRL* crl, STACK_OF(X509)* candidates, const ASN1_OCTET_STRING* keyID) {
  for (int i = 0; candidates && i < sk_X509_num(candidates); ++i) {
    X509* candidate = sk_X509_value(candidates, i);
    // The cheap identifier test comes before the signature check. The result still belongs to the
    // candidates stack.
    if (candidate && KeyIdentifierMatches(candidate, keyID) && Signed(candidate, crl)) return candidate;
  }
  return nullptr;
}

const ASN1_OCTET_STRING* KeyOf(const AUTHORITY_KEYID* identifier) { return identifier ? identifier->keyid : nullptr; }

}  // namespace

// A critical extension on the list or on the entry keeps the entry from revoking, since a critical
// extension that is not understood may change what the entry means.
bool RevokesSerialNumber(X509_CRL* revocationList, const ASN1_INTEGER* serial) {
  if (!revocationList || !serial) return false;
  X509_REVOKED* entry = FirstRevokedEntry(revocationList, serial);
  if (!entry) return false;
  if (HasCriticalExtension(revocationList)) return false;
  return !HasCriticalExtension(entry);
}

bool RevokesSerialNumber(X509_CRL_INFO* revocationList, const ASN1_INTEGER* serial) {
  AutoX509_CRL view = RevocationListView(revocationList);
  return RevokesSerialNumber(view.Get(), serial);
}

AutoAuthorityKeyID KeyIDExtension(X509_CRL_INFO* revocationList) {
  AutoX509_CRL view = RevocationListView(revocationList);
  return KeyIDExtension(view.Get());
}

// --- the key-identifier order ------------------------------------------------

bool operator<(const CRLWithKeyID& a, const CRLWithKeyID& b) { return ASN1_OCTET_STRING_cmp(KeyOf(a.keyID), KeyOf(b.keyID)) < 0; }
// The comparisons with a bare key let equal_range and upper_bound search without building an
// entry. They need entries with a key identifier, which holds in m_crlsWithKeyIDs because Add and
// Index put the other CRLs in the second vector.
bool operator<(const CRLWithKeyID& a, const ASN1_OCTET_STRING* key) { return ASN1_OCTET_STRING_cmp(KeyOf(a.keyID), key) < 0; }
bool operator<(const ASN1_OCTET_STRING* key, const CRLWithKeyID& a) { return ASN1_OCTET_STRING_cmp(key, KeyOf(a.keyID)) < 0; }

namespace {

using Entries = std::vector<CRLWithKeyID>;

// The key-identifier entries with that key, or all of them without a key.
std::pair<Entries::iterator, Entries::iterator> KeyRange(Entries& entries, const ASN1_OCTET_STRING* key) {
  // Without a key nothing can be narrowed down, so the callers test each entry by signature. With
  // one, the entries must already be sorted by key.
  if (!key) return {entries.begin(), entries.end()};
  return std::equal_range(entries.begin(), entries.end(), key);
}

std::pair<Entries::const_iterator, Entries::const_iterator> KeyRange(const Entries& entries, const ASN1_OCTET_STRING* key) {
  if (!key) return {entries.begin(), entries.end()};
  return std::equal_range(entries.begin(), entries.end(), key);
}

// The key a certificate's CRLs are found under: the issuer's subject key
// identifier, else the certificate's authority key identifier.
const ASN1_OCTET_STRING* LookupKey(X509* certificate, X509* issuer) {
  CacheExtensions(issuer);
  if (const ASN1_OCTET_STRING* key = X509_get0_subject_key_id(issuer)) return key;
  return certificate ? X509_get0_authority_key_id(certificate) : nullptr;
}

}  // namespace

// --- the indirect index ------------------------------------------------------

namespace {

const X509_NAME* IssuerOf(const IndirectRevocationIndexEntry& entry) { return X509_CRL_get_issuer(entry.Revocations()); }

// Orders index entries by the issuer name in their embedded list. The overloads taking a name
// serve equal_range, which compares in both directions.
struct ByIssuerName {
  bool operator()(const IndirectRevocationIndexEntry& a, const IndirectRevocationIndexEntry& b) const {
    return X509_NAME_cmp(IssuerOf(a), IssuerOf(b)) < 0;
  }
  bool operator()(const IndirectRevocationIndexEntry& a, const X509_NAME* name) const { return X509_NAME_cmp(IssuerOf(a), name) < 0; }
  bool operator()(const X509_NAME* name, const IndirectRevocationIndexEntry& a) const { return X509_NAME_cmp(name, IssuerOf(a)) < 0; }
};

}  // namespace

void IndirectRevocationIndex::AddIndirectRevocations(X509_CRL* crl) {
  std::size_t before = m_entries.size();
  // GetFirstKLDIndirectRevocation and GetNextKLDIndirectRevocation share this position to walk
  // through the CRL.
  int position = -1;
  for (AutoX509_CRL_INFO revocations = GetFirstKLDIndirectRevocation(crl, position); !revocations.Empty();
       revocations = GetNextKLDIndirectRevocation(crl, position)) {
    AutoX509_CRL view = RevocationListView(revocations);
    // A list without an issuer is left out, because the ordering and the lookup both read that
    // name.
    if (!view.Empty() && X509_CRL_get_issuer(view)) m_entries.emplace_back(crl, view);
  }
  if (m_entries.size() == before) return;
  auto middle = m_entries.begin() + static_cast<std::ptrdiff_t>(before);
  std::sort(middle, m_entries.end(), ByIssuerName());
  // Only the new tail was sorted; merging it into the older entries, which are already in order,
  // restores the order that IsIndirectlyRevoked relies on.
  std::inplace_merge(m_entries.begin(), middle, m_entries.end(), ByIssuerName());
}

void IndirectRevocationIndex::RemoveIndirectRevocations(X509_CRL* crl) {
  // Entries are matched by CRL pointer, and remove_if keeps the rest in order, so no new sort is
  // needed.
  m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(),
                                 [crl](const IndirectRevocationIndexEntry& entry) { return entry.crl == crl; }),
                  m_entries.end());
}

bool IndirectRevocationIndex::IsIndirectlyRevoked(X509* certificate, const IndirectRevocationPolicy& policy) const {
  const X509_NAME* issuer = X509_get_issuer_name(certificate);
  const ASN1_INTEGER* serial = X509_get0_serialNumber(certificate);
  // The certificate's issuer name selects the entries, so a list embedded in a CRL from someone
  // else can apply; whether that CRL may revoke is for the policy to say.
  auto range = std::equal_range(m_entries.begin(), m_entries.end(), issuer, ByIssuerName());
  for (auto entry = range.first; entry != range.second; ++entry) {
    try {
      if (RevokesSerialNumber(entry->Revocations(), serial) && policy.IndirectRevocationIsAuthorized(certificate, entry->crl)) {
        return true;
      }
    } catch (...) {
      // An entry that cannot be judged does not revoke.
    }
  }
  return false;
}

void IndirectRevocationIndex::Clear() { m_entries.clear(); }

// --- the store ---------------------------------------------------------------

X509RevocationStore& X509RevocationStore::The() {
  // Created on first use and shared by the whole process.
  static X509RevocationStore store;
  return store;
}

X509RevocationStore::X509RevocationStore() : m_revocationStack(CreateX509_CRLStack()) {}

X509RevocationStore::~X509RevocationStore() {
  // Key identifiers are raw pointers owned by this vector, so they are freed by hand. The entries
  // without one hold null.
  for (const CRLWithKeyID& entry : m_crlsWithKeyIDs) AUTHORITY_KEYID_free(entry.keyID);
}

// Frees what an entry refers to but leaves the entry in its vector, so the caller must erase it
// before anything compares keys again. The indirect entries go first, while the CRL they point to
// still exists.
void X509RevocationStore::Delete(const CRLWithKeyID& entry) {
  m_indirectRevocations.RemoveIndirectRevocations(entry.crl);
  AutoAuthorityKeyID keyID(entry.keyID);
  AutoX509_CRL crl = RemoveX509_CRL(m_revocationStack, entry.crl);
}

void X509RevocationStore::Add(X509_CRL* crl, STACK_OF(X509)* candidateIssuers) {
  CriticalSectionTokenPL held = m_lock.GetToken();
  AutoAuthorityKeyID keyID = KeyIDExtension(crl);
  const ASN1_OCTET_STRING* key = KeyOf(keyID);

  AutoX509Stack supporting = GetSupportingCertificates(crl);
  X509* signer = FindSigner(crl, supporting, key);
  // Certificates that come with the CRL are tried first, then the caller's candidates. A CRL whose
  // signer is in neither is silently ignored.
  if (!signer) signer = FindSigner(crl, candidateIssuers, key);
  if (!signer) return;
  AutoX509 issuer = DuplicateX509(signer);

  // A CRL with a critical extension revokes nothing directly: it competes
  // only with stored CRLs that have one too.
  bool critical = HasCriticalExtension(crl);
  auto competes = [&](const CRLWithKeyID& entry) { return HasCriticalExtension(entry.crl) == critical && Signed(issuer, entry.crl); };
  auto superseded = [&](const CRLWithKeyID& entry) { return competes(entry) && ShouldReplace(crl, entry.crl); };
  // Equal dates count here, so adding a CRL that is already stored changes nothing.
  auto newerOrEqual = [&](const CRLWithKeyID& entry) { return competes(entry) && !ShouldReplace(crl, entry.crl); };

  auto range = KeyRange(m_crlsWithKeyIDs, key);
  // Without a key the range is the whole vector, so the partition must be stable to keep the
  // survivors sorted. The vector without key identifiers has no order to keep, and a plain
  // partition is enough there.
  auto firstGone = std::stable_partition(range.first, range.second, [&](const CRLWithKeyID& entry) { return !superseded(entry); });
  for (auto entry = firstGone; entry != range.second; ++entry) Delete(*entry);
  m_crlsWithKeyIDs.erase(firstGone, range.second);
  auto otherGone = std::partition(m_crlsWithoutKeyIDs.begin(), m_crlsWithoutKeyIDs.end(),
                                  [&](const CRLWithKeyID& entry) { return !superseded(entry); });
  for (auto entry = otherGone; entry != m_crlsWithoutKeyIDs.end(); ++entry) Delete(*entry);
  m_crlsWithoutKeyIDs.erase(otherGone, m_crlsWithoutKeyIDs.end());

  // The erase above invalidated the old iterators, so the range is looked up again.
  range = KeyRange(m_crlsWithKeyIDs, key);
  if (std::any_of(range.first, range.second, newerOrEqual)) return;
  if (std::any_of(m_crlsWithoutKeyIDs.begin(), m_crlsWithoutKeyIDs.end(), newerOrEqual)) return;

  // The store keeps its own copy, so the caller's CRL may go away after the call.
  AutoX509_CRL copy = DuplicateX509_CRL(crl);
  X509_CRL* stored = copy.Get();
  AddX509_CRL(m_revocationStack, copy);
  if (key) {
    auto after = std::upper_bound(m_crlsWithKeyIDs.begin(), m_crlsWithKeyIDs.end(), key);
    m_crlsWithKeyIDs.insert(after, CRLWithKeyID{stored, keyID.Get()});
    // Ownership is given up only after the insert has succeeded; if the insert throws, keyID still
    // frees the identifier.
    keyID.Release();
  } else {
    m_crlsWithoutKeyIDs.push_back(CRLWithKeyID{stored, nullptr});
  }
  m_indirectRevocations.AddIndirectRevocations(stored);
}

bool X509RevocationStore::IsRevoked(X509* certificate, X509* issuer) const {
  CriticalSectionTokenPL held = m_lock.GetToken();
  CacheExtensions(certificate);
  const ASN1_OCTET_STRING* key = LookupKey(certificate, issuer);
  const ASN1_INTEGER* serial = X509_get0_serialNumber(certificate);
  // The serial is looked up first, so the costlier signature check runs only for lists that name
  // the certificate. The signature is still needed, because a matching key identifier does not
  // prove who issued the list.
  auto revokes = [&](const CRLWithKeyID& entry) { return RevokesSerialNumber(entry.crl, serial) && Signed(issuer, entry.crl); };
  auto range = KeyRange(m_crlsWithKeyIDs, key);
  if (std::any_of(range.first, range.second, revokes)) return true;
  // CRLs without a key identifier could come from any issuer, so they are searched for each
  // certificate.
  return std::any_of(m_crlsWithoutKeyIDs.begin(), m_crlsWithoutKeyIDs.end(), revokes);
}

void X509RevocationStore::CheckRevocation(X509* certificate, X509* issuer) const {
  if (IsRevoked(certificate, issuer)) throw CertificateRevoked();
}

// The policy is called while the lock is held, so an implementation should be quick and should not
// wait for another thread that needs the store.
bool X509RevocationStore::IsIndirectlyRevoked(X509* certificate, const IndirectRevocationPolicy& policy) const {
  CriticalSectionTokenPL held = m_lock.GetToken();
  return m_indirectRevocations.IsIndirectlyRevoked(certificate, policy);
}

void X509RevocationStore::CheckIndirectRevocation(X509* certificate, const IndirectRevocationPolicy& policy) const {
  if (IsIndirectlyRevoked(certificate, policy)) throw CertificateIndirectlyRevoked();
}

AutoX509_CRL X509RevocationStore::GetBestCRL(X509* issuer) const {
  CriticalSectionTokenPL held = m_lock.GetToken();
  CacheExtensions(issuer);
  X509_CRL* best = nullptr;
  auto consider = [&](const CRLWithKeyID& entry) {
    if (!Signed(issuer, entry.crl)) return;
    // Keeps the latest CRL signed by the issuer; between equal dates the first one seen stays. A
    // CRL with an unreadable date can be chosen only until one with a readable date turns up.
    if (!best || ShouldReplace(entry.crl, best)) best = entry.crl;
  };
  auto range = KeyRange(m_crlsWithKeyIDs, X509_get0_subject_key_id(issuer));
  std::for_each(range.first, range.second, consider);
  std::for_each(m_crlsWithoutKeyIDs.begin(), m_crlsWithoutKeyIDs.end(), consider);
  // The result is made before the lock is released, so a later Add or Clear does not take it from
  // the caller. It is empty if no CRL fits.
  return best ? DuplicateX509_CRL(best) : AutoX509_CRL();
}

AutoX509_CRLStack X509RevocationStore::GetRevocationStack() const {
  CriticalSectionTokenPL held = m_lock.GetToken();
  // Callers get a stack of their own, which they can walk without holding the lock.
  return DuplicateX509_CRLStack(m_revocationStack);
}

bool X509RevocationStore::IsEmpty() const {
  CriticalSectionTokenPL held = m_lock.GetToken();
  return m_crlsWithKeyIDs.empty() && m_crlsWithoutKeyIDs.empty();
}

void X509RevocationStore::Clear() {
  CriticalSectionTokenPL held = m_lock.GetToken();
  Clear(held);
}

// The token argument shows that the caller already holds the lock, which lets Read clear the store
// without giving it up in between.
void X509RevocationStore::Clear(const CriticalSectionTokenPL&) {
  m_indirectRevocations.Clear();
  for (const CRLWithKeyID& entry : m_crlsWithKeyIDs) AUTHORITY_KEYID_free(entry.keyID);
  m_crlsWithKeyIDs.clear();
  m_crlsWithoutKeyIDs.clear();
  // Replaced last, since the indexes cleared above point into the old stack.
  m_revocationStack = CreateX509_CRLStack();
}

unsigned long X509RevocationStore::WrittenSizeBound() const {
  CriticalSectionTokenPL held = m_lock.GetToken();
  return X509_CRLStackWrittenSizeBound(m_revocationStack);
}

void X509RevocationStore::Write(Buffer& out) const {
  CriticalSectionTokenPL held = m_lock.GetToken();
  WriteX509_CRLStack(out, m_revocationStack);
}

// Appends without keeping the key order, so the caller must sort before anyone searches; Read does
// that once at the end, still under the lock. As in Add, keyID is released only after the entry is
// stored.
void X509RevocationStore::Index(X509_CRL* crl, AutoAuthorityKeyID keyID) {
  if (KeyOf(keyID)) {
    m_crlsWithKeyIDs.push_back(CRLWithKeyID{crl, keyID.Get()});
    keyID.Release();
  } else {
    m_crlsWithoutKeyIDs.push_back(CRLWithKeyID{crl, nullptr});
  }
  m_indirectRevocations.AddIndirectRevocations(crl);
}

void X509RevocationStore::Read(ConstBuffer& in) {
  CriticalSectionTokenPL held = m_lock.GetToken();
  Clear(held);
  // Input with nothing left is valid and leaves the store empty.
  if (in.Exhausted()) return;
  try {
    ReadX509_CRLStack(in, m_revocationStack);
    for (int i = 0; i < sk_X509_CRL_num(m_revocationStack); ++i) {
      X509_CRL* crl = sk_X509_CRL_value(m_revocationStack, i);
      Index(crl, KeyIDExtension(crl));
    }
  } catch (...) {
    // A failure partway leaves an empty store, not a half-indexed one, and the caller still gets
    // the error.
    Clear(held);
    throw;
  }
  std::stable_sort(m_crlsWithKeyIDs.begin(), m_crlsWithKeyIDs.end());
}

// --- chains and signatures ---------------------------------------------------

void StoreRevocations(PKCS7* signature, STACK_OF(X509)* certificates, X509RevocationStore& store) {
  // Only signed data has a list of CRLs; for other types d.sign would be the wrong member of the
  // union.
  if (!signature || !PKCS7_type_is_signed(signature) || !signature->d.sign) return;
  STACK_OF(X509_CRL)* crls = signature->d.sign->crl;
  for (int i = 0; crls && i < sk_X509_CRL_num(crls); ++i) store.Add(sk_X509_CRL_value(crls, i), certificates);
}

bool IsRevoked(STACK_OF(X509)* chain, const X509RevocationStore& store) {
  int count = chain ? sk_X509_num(chain) : 0;
  // Each certificate is checked against the next one as its issuer, so the chain runs from the
  // leaf upwards. With three certificates the pairs are (0, 1) and (1, 2); the last has no issuer
  // in the chain and is not checked. A null, empty or single-certificate chain gives false.
  for (int i = 0; i + 1 < count; ++i) {
    if (store.IsRevoked(sk_X509_value(chain, i), sk_X509_value(chain, i + 1))) return true;
  }
  return false;
}

void CheckRevocation(STACK_OF(X509)* chain, const X509RevocationStore& store) {
  if (IsRevoked(chain, store)) throw CertificateRevoked();
}

bool IsIndirectlyRevoked(STACK_OF(X509)* chain, const IndirectRevocationPolicy& policy, const X509RevocationStore& store) {
  // The last certificate is included here, because an indirect check needs no issuer certificate
  // from the chain.
  for (int i = 0; chain && i < sk_X509_num(chain); ++i) {
    if (store.IsIndirectlyRevoked(sk_X509_value(chain, i), policy)) return true;
  }
  return false;
}

void CheckIndirectRevocation(STACK_OF(X509)* chain, const IndirectRevocationPolicy& policy, const X509RevocationStore& store) {
  if (IsIndirectlyRevoked(chain, policy, store)) throw CertificateIndirectlyRevoked();
}
