/*
 * Owns certificates, extensions, authority key identifiers and CRLs, and creates, compares,
 * extends and verifies them. The comparisons serve lookups in certificate stacks, and the
 * extension helpers build an extension that AddExtension then copies into a certificate or CRL.
 * FindIssuingCertificate joins several of these steps to find who signed a CRL. Subject key
 * identifiers are read from data that OpenSSL caches in the certificate, so CacheExtensions runs
 * before they are used.
 */
#include "AutoX509.h"

#include <climits>
#include <cstring>
#include <memory>

#include "AutoASN1.h"
#include "AutoBIO.h"

void AutoX509::DisposeX509(X509* certificate) {
  if (certificate) X509_free(certificate);
}

void AutoX509Extension::DisposeX509Extension(X509_EXTENSION* extension) {
  if (extension) X509_EXTENSION_free(extension);
}

void AutoAuthorityKeyID::DisposeAuthorityKeyID(AUTHORITY_KEYID* identifier) {
  if (identifier) AUTHORITY_KEYID_free(identifier);
}

void AutoX509_CRL::DisposeX509_CRL(X509_CRL* crl) {
  if (crl) X509_CRL_free(crl);
}

// --- certificates ------------------------------------------------------------

AutoX509 CreateX509() {
  AutoX509 certificate(X509_new());
  if (certificate.Empty()) throw CreateX509Failed();
  return certificate;
}

AutoX509 CreateX509(ConstData der) {
  // OpenSSL takes the length as a long, so a longer input is refused before the cast.
  if (der.Empty() || der.Length() > static_cast<std::size_t>(LONG_MAX)) throw CreateX509Failed();
  // d2i_X509 moves the pointer it is given past what it has read, so it gets a copy.
  const unsigned char* next = der.m_start;
  AutoX509 certificate(d2i_X509(nullptr, &next, static_cast<long>(der.Length())));
  if (certificate.Empty()) throw CreateX509Failed();
  return certificate;
}

// Adds a reference and copies nothing: both owners share one certificate, and a change made
// through one shows in the other. DuplicateX509_CRL, by contrast, makes a separate copy.
AutoX509 DuplicateX509(X509* certificate) {
  X509_up_ref(certificate);
  return AutoX509(certificate);
}

bool SerialNumbersAreEqual(X509* a, X509* b) {
  if (!a || !b) return false;
  const ASN1_INTEGER* serialA = X509_get0_serialNumber(a);
  const ASN1_INTEGER* serialB = X509_get0_serialNumber(b);
  if (!serialA || !serialB) return false;
  return ASN1_INTEGER_cmp(serialA, serialB) == 0;
}

bool PublicKeysAreEqual(X509* a, X509* b) {
  if (!a || !b) return false;
  X509_PUBKEY* keyA = X509_get_X509_PUBKEY(a);
  X509_PUBKEY* keyB = X509_get_X509_PUBKEY(b);
  if (!keyA || !keyB) return false;
  // With a null output the encoder only reports the length. Unequal lengths settle the answer
  // before any memory is needed.
  int lengthA = i2d_X509_PUBKEY(keyA, nullptr);
  int lengthB = i2d_X509_PUBKEY(keyB, nullptr);
  if (lengthA <= 0 || lengthB <= 0 || lengthA != lengthB) return false;
  std::unique_ptr<unsigned char[]> both(new unsigned char[static_cast<std::size_t>(lengthA) * 2]);
  unsigned char* next = both.get();
  // The encoder moves next past what it wrote, so the second key lands right behind the first.
  // With two keys of 294 bytes the buffer holds 588, and the second starts at offset 294.
  i2d_X509_PUBKEY(keyA, &next);
  i2d_X509_PUBKEY(keyB, &next);
  return std::memcmp(both.get(), both.get() + lengthA, static_cast<std::size_t>(lengthA)) == 0;
}

// True when subject, issuer and serial number agree and the subject key identifiers do not
// contradict each other; a missing identifier on either side counts as agreement. Neither
// certificate may be null.
bool IdenticalForCertificateLookup(X509* a, X509* b) {
  if (X509_NAME_cmp(X509_get_subject_name(a), X509_get_subject_name(b)) != 0) return false;
  if (X509_NAME_cmp(X509_get_issuer_name(a), X509_get_issuer_name(b)) != 0) return false;
  if (ASN1_INTEGER_cmp(X509_get0_serialNumber(a), X509_get0_serialNumber(b)) != 0) return false;
  CacheExtensions(a);
  CacheExtensions(b);
  const ASN1_OCTET_STRING* keyA = X509_get0_subject_key_id(a);
  const ASN1_OCTET_STRING* keyB = X509_get0_subject_key_id(b);
  if (!keyA || !keyB) return true;
  return ASN1_OCTET_STRING_cmp(keyA, keyB) == 0;
}

void CacheExtensions(X509* certificate) {
  // A purpose of -1 makes OpenSSL compute the cached extension data without checking any purpose.
  if (certificate) X509_check_purpose(certificate, -1, 0);
}

void AddExtension(X509* certificate, X509_EXTENSION* extension) {
  // Position -1 appends. OpenSSL stores a copy, so the caller still owns extension.
  if (X509_add_ext(certificate, extension, -1) != 1) throw AddCertificateExtension_Failed();
}

void DeleteExtensionsByNID(X509* certificate, int nid) {
  const ASN1_OBJECT* object = OBJ_nid2obj(nid);
  if (!object) throw DeleteCertificateExtensionsByNID_Failed();
  // Runs from the last to the first because a deletion moves the later extensions down. With
  // matches at 1 and 2, deleting 2 leaves 1 where it was; going upwards, the second match would
  // slip to 1 and be passed over.
  for (int i = X509_get_ext_count(certificate) - 1; i >= 0; --i) {
    if (OBJ_cmp(X509_EXTENSION_get_object(X509_get_ext(certificate, i)), object) != 0) continue;
    // The removed extension is handed back by OpenSSL and has to be freed here.
    X509_EXTENSION_free(X509_delete_ext(certificate, i));
  }
}

// Appends without removing a key usage extension that is already there; DeleteExtensionsByNID does
// that.
void AddKeyUsageExtension(X509* certificate, unsigned long usage) {
  AutoX509Extension extension = MakeKeyUsageExtension(usage);
  AddExtension(certificate, extension);
  // OpenSSL keeps the cached key usage private; it follows from the
  // extension when the certificate's extensions are next computed.
}

// OpenSSL returns a negative number when the check itself fails, so only a positive result counts
// as signed.
bool IsSignedBy(X509* certificate, EVP_PKEY* key) { return X509_verify(certificate, key) > 0; }

// --- extensions and key identifiers -----------------------------------------

int RegisterX509ExtensionType(X509V3_EXT_METHOD* method) {
  // OpenSSL keeps the pointer, not a copy, so method must stay valid for as long as the extension
  // type is in use.
  if (X509V3_EXT_add(method) != 1) throw RegisterX509ExtensionType_Failed();
  return method->ext_nid;
}

AutoX509Extension DuplicateX509Extension(X509_EXTENSION* extension) {
  AutoX509Extension copy(X509_EXTENSION_dup(extension));
  if (copy.Empty()) throw DuplicateX509Extension_Failed();
  return copy;
}

// The value is encoded into the extension, so it stays with the caller. It must point to the
// structure that OpenSSL expects for nid, since the void pointer carries no type.
AutoX509Extension MakeX509Extension(int nid, bool critical, void* value) {
  AutoX509Extension extension(X509V3_EXT_i2d(nid, critical ? 1 : 0, value));
  if (extension.Empty()) throw MakeX509Extension_Failed();
  return extension;
}

AutoX509Extension MakeX509Extension(AUTHORITY_KEYID* identifier) {
  return MakeX509Extension(NID_authority_key_identifier, false, identifier);
}

AutoX509Extension MakeKeyUsageExtension(unsigned long usage) {
  AutoASN1BitString bits = NewASN1BitString();
  // Bit n of usage becomes bit n of the BIT STRING, which counts from the top of the first byte:
  // usage 0x21 has bits 0 and 5 and gives 0x80 | 0x04 = 0x84. Starting with the highest bit lets
  // the string grow to its full size at once.
  for (int bit = 31; bit >= 0; --bit) {
    if (usage & (1UL << bit)) SetBit(bits, static_cast<unsigned long>(bit), true);
  }
  return MakeX509Extension(NID_key_usage, true, bits.Get());
}

AutoAuthorityKeyID NewAuthorityKeyID() {
  AutoAuthorityKeyID identifier(AUTHORITY_KEYID_new());
  if (identifier.Empty()) throw NewAuthorityKeyID_Failed();
  return identifier;
}

AutoAuthorityKeyID MakeAuthorityKeyID(X509* issuer) {
  if (!issuer) throw MakeAuthorityKeyID_Failed();
  CacheExtensions(issuer);
  const ASN1_OCTET_STRING* subjectKeyID = X509_get0_subject_key_id(issuer);
  if (!subjectKeyID) throw MakeAuthorityKeyID_Failed();
  AutoAuthorityKeyID identifier(AUTHORITY_KEYID_new());
  if (identifier.Empty()) throw MakeAuthorityKeyID_Failed();
  // The identifier frees its keyid with itself, while subjectKeyID belongs to the issuer, so a
  // copy is needed. The issuer name and serial number fields stay unset.
  identifier->keyid = ASN1_OCTET_STRING_dup(subjectKeyID);
  if (!identifier->keyid) throw MakeAuthorityKeyID_Failed();
  return identifier;
}

// --- CRLs --------------------------------------------------------------------

AutoX509_CRL CreateX509_CRL() {
  AutoX509_CRL crl(X509_CRL_new());
  if (crl.Empty()) throw CreateX509_CRL_Failed();
  return crl;
}

AutoX509_CRL DuplicateX509_CRL(X509_CRL* crl) {
  AutoX509_CRL copy(X509_CRL_dup(crl));
  if (copy.Empty()) throw DuplicateX509_CRL_Failed();
  return copy;
}

// Empty when the CRL is null, has no such extension, or has one that does not decode. The caller
// owns the result.
AutoAuthorityKeyID KeyIDExtension(X509_CRL* crl) {
  if (!crl) return AutoAuthorityKeyID();
  return AutoAuthorityKeyID(static_cast<AUTHORITY_KEYID*>(X509_CRL_get_ext_d2i(crl, NID_authority_key_identifier, nullptr, nullptr)));
}

void AddExtension(X509_CRL* crl, X509_EXTENSION* extension) {
  if (X509_CRL_add_ext(crl, extension, -1) != 1) throw AddCRLExtension_Failed();
}

void DeleteExtensionsByNID(X509_CRL* crl, int nid) {
  const ASN1_OBJECT* object = OBJ_nid2obj(nid);
  if (!object) throw DeleteCRLExtensionsByNID_Failed();
  for (int i = X509_CRL_get_ext_count(crl) - 1; i >= 0; --i) {
    if (OBJ_cmp(X509_EXTENSION_get_object(X509_CRL_get_ext(crl, i)), object) != 0) continue;
    X509_EXTENSION_free(X509_CRL_delete_ext(crl, i));
  }
}

bool IsSignedBy(X509_CRL* crl, EVP_PKEY* key) { return key && X509_CRL_verify(crl, key) > 0; }

// Returns the first candidate whose subject is the CRL's issuer, whose key identifier does not
// contradict the CRL's, and whose key verifies the signature. The result is borrowed from
// candidates and is null when none fits.
X509* FindIssuingCertificate(X509_CRL* crl, STACK_OF(X509)* candidates) {
  const X509_NAME* issuerName = X509_CRL_get_issuer(crl);
  AutoAuthorityKeyID identifier = KeyIDExtension(crl);
  const ASN1_OCTET_STRING* keyID = identifier.Empty() ? nullptr : identifier->keyid;
  for (int i = 0; candidates && i < sk_X509_num(candidates); ++i) {
    X509* candidate = sk_X509_value(candidates, i);
    if (!candidate || X509_NAME_cmp(X509_get_subject_name(candidate), issuerName) != 0) continue;
    try {
      if (keyID) {
        CacheExtensions(candidate);
        const ASN1_OCTET_STRING* subjectKeyID = X509_get0_subject_key_id(candidate);
        // Only a differing identifier rules a candidate out. One without an identifier goes on to
        // the signature check, which decides.
        if (subjectKeyID && ASN1_OCTET_STRING_cmp(subjectKeyID, keyID) != 0) continue;
      }
      AutoEVP_PKEY key = GetPublicKey(candidate);
      // A candidate whose public key could not be read has an empty key here, and IsSignedBy
      // returns false for it.
      if (IsSignedBy(crl, key)) return candidate;
    } catch (...) {
      // A candidate that cannot be checked is not the issuer.
    }
  }
  return nullptr;
}
