/*
 * Compares X.509 names, treating the two subject names of a configured certificate pair as equal,
 * and builds store-object comparison and issuer checks on that. KLD_x509_name_cmp first tries the
 * pairs from KlondaNamePairs and then falls back to KLD_x509_name_cmp_internal, which walks the
 * entries one by one. InPair uses the internal comparison, so looking for a pair doesn't recurse
 * into the pair search.
 */
#include "KLDNameComparison.h"

#include <cctype>
#include <cstring>

#include "AutoX509.h"
#include "KlondaDeployment.h"

namespace {

bool IsSpace(unsigned char c) { return std::isspace(c) != 0; }
int Lower(unsigned char c) { return std::tolower(c); }

// PrintableString values: letters without case, runs of blanks inside the
// values match where both have white space at the same place.
int CompareWithBlankNormalisation(const unsigned char* a, int lengthA, const unsigned char* b, int lengthB) {
  const unsigned char* endA = a + lengthA;
  const unsigned char* endB = b + lengthB;
  while (a < endA && IsSpace(*a)) ++a;
  while (b < endB && IsSpace(*b)) ++b;
  while (endA > a && IsSpace(endA[-1])) --endA;
  while (endB > b && IsSpace(endB[-1])) --endB;
  while (a < endA && b < endB) {
    int difference = Lower(*a) - Lower(*b);
    if (difference != 0) return difference;
    ++a;
    ++b;
    // Runs are skipped only when both sides stand at white space, so "a  b" equals "a b" but not
    // "ab".
    if (a < endA && b < endB && IsSpace(*a) && IsSpace(*b)) {
      while (a < endA && IsSpace(*a)) ++a;
      while (b < endB && IsSpace(*b)) ++b;
    }
  }
  // After a common prefix the longer rest wins: "abc" against "ab" gives 1.
  return static_cast<int>(endA - a) - static_cast<int>(endB - b);
}

int CompareEntryValues(const X509_NAME_ENTRY* entryA, const X509_NAME_ENTRY* entryB) {
  const ASN1_STRING* valueA = X509_NAME_ENTRY_get_data(entryA);
  const ASN1_STRING* valueB = X509_NAME_ENTRY_get_data(entryB);
  int typeA = ASN1_STRING_type(valueA);
  int typeB = ASN1_STRING_type(valueB);
  // Values of different ASN.1 string types are never equal, even with the same text.
  if (typeA != typeB) return typeA - typeB;
  const unsigned char* a = ASN1_STRING_get0_data(valueA);
  const unsigned char* b = ASN1_STRING_get0_data(valueB);
  int lengthA = ASN1_STRING_length(valueA);
  int lengthB = ASN1_STRING_length(valueB);
  if (typeA == V_ASN1_PRINTABLESTRING) return CompareWithBlankNormalisation(a, lengthA, b, lengthB);
  if (lengthA != lengthB) return lengthA - lengthB;
  // Of the remaining values only IA5String email addresses ignore case; the others are compared
  // byte for byte. The caller compares the attribute types of both entries afterwards.
  if (typeA == V_ASN1_IA5STRING && OBJ_obj2nid(X509_NAME_ENTRY_get_object(entryA)) == NID_pkcs9_emailAddress) {
    for (int i = 0; i < lengthA; ++i) {
      int difference = Lower(a[i]) - Lower(b[i]);
      if (difference != 0) return difference;
    }
    return 0;
  }
  return lengthA == 0 ? 0 : std::memcmp(a, b, static_cast<std::size_t>(lengthA));
}

bool InPair(const X509_NAME* name, X509* first, X509* second) {
  return KLD_x509_name_cmp_internal(name, X509_get_subject_name(first)) == 0 ||
         KLD_x509_name_cmp_internal(name, X509_get_subject_name(second)) == 0;
}

}  // namespace

int KLD_x509_name_cmp_internal(const X509_NAME* a, const X509_NAME* b) {
  int countA = X509_NAME_entry_count(a);
  int countB = X509_NAME_entry_count(b);
  for (int i = 0; i < countA && i < countB; ++i) {
    // Entries are taken from the last to the first, and values are compared before set numbers and
    // attribute types.
    const X509_NAME_ENTRY* entryA = X509_NAME_get_entry(a, countA - 1 - i);
    const X509_NAME_ENTRY* entryB = X509_NAME_get_entry(b, countB - 1 - i);
    int result = CompareEntryValues(entryA, entryB);
    if (result != 0) return result;
    int setA = X509_NAME_ENTRY_set(entryA);
    int setB = X509_NAME_ENTRY_set(entryB);
    if (setA != setB) return setA - setB;
    result = OBJ_cmp(X509_NAME_ENTRY_get_object(entryA), X509_NAME_ENTRY_get_object(entryB));
    if (result != 0) return result;
  }
  return countA - countB;
}

int KLD_x509_name_cmp(const X509_NAME* a, const X509_NAME* b) {
  for (const auto& pair : KlondaNamePairs()) {
    // Two different names count as equal when both belong to the same pair.
    if (InPair(a, pair.first, pair.second) && InPair(b, pair.first, pair.second)) return 0;
  }
  return KLD_x509_name_cmp_internal(a, b);
}

int KLD_x509_object_cmp(const X509_OBJECT* const* a, const X509_OBJECT* const* b) {
  X509_LOOKUP_TYPE typeA = X509_OBJECT_get_type(*a);
  X509_LOOKUP_TYPE typeB = X509_OBJECT_get_type(*b);
  if (typeA != typeB) return static_cast<int>(typeA) - static_cast<int>(typeB);
  if (typeA == X509_LU_X509) {
    return KLD_x509_name_cmp(X509_get_subject_name(X509_OBJECT_get0_X509(*a)),
                             X509_get_subject_name(X509_OBJECT_get0_X509(*b)));
  }
  if (typeA == X509_LU_CRL) return X509_CRL_cmp(X509_OBJECT_get0_X509_CRL(*a), X509_OBJECT_get0_X509_CRL(*b));
  // Two objects of the same other type compare as equal.
  return 0;
}

int KLD_check_issued(X509_STORE_CTX*, X509* certificate, X509* issuer) {
  const X509_NAME* issuerSubject = X509_get_subject_name(issuer);
  const X509_NAME* certificateIssuer = X509_get_issuer_name(certificate);
  if (KLD_x509_name_cmp(issuerSubject, certificateIssuer) != 0) return 0;
  // Where OpenSSL itself finds the names equal, it can be asked about the certificate directly;
  // the copy below is for names that match only under the rules above.
  if (X509_NAME_cmp(issuerSubject, certificateIssuer) == 0) return X509_check_issued(issuer, certificate) == X509_V_OK ? 1 : 0;
  // OpenSSL's test compares the names itself: ask it about a private copy
  // that names the issuer's subject, so the shared certificate (and the
  // encoding it keeps) stays as it is.
  AutoX509 copy(X509_dup(certificate));
  if (copy.Empty() || X509_set_issuer_name(copy, issuerSubject) != 1) return 0;
  // The new issuer name spoils the copy's signature, but X509_check_issued doesn't verify
  // signatures.
  return X509_check_issued(issuer, copy) == X509_V_OK ? 1 : 0;
}
