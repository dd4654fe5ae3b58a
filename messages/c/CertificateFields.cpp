/*
 * Reads subject names, serial numbers, validity dates and roles out of X.509 certificates and
 * chains. Several fields share the subject attribute NID_name and are told apart by a head such as
 * "Server:", which is cut off before the value is returned. A null certificate or a missing entry
 * gives an empty, null or zero result instead of an exception, so callers test the result.
 */
#include "CertificateFields.h"

#include <cstring>

#include "AutoASN1.h"
#include "AutoBIO.h"

ConstData FirstNameEntry(X509* certificate, int nid) {
  if (!certificate) return ConstData();
  const X509_NAME* subject = X509_get_subject_name(certificate);
  if (!subject) return ConstData();
  // Starting at -1 makes the search include entry 0, so the first matching entry is the one
  // returned.
  int index = X509_NAME_get_index_by_NID(subject, nid, -1);
  if (index < 0) return ConstData();
  const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
  return data ? AsConstData(data) : ConstData();
}

ConstData FirstCommonName(X509* certificate) { return FirstNameEntry(certificate, NID_commonName); }
ConstData FirstOrganization(X509* certificate) { return FirstNameEntry(certificate, NID_organizationName); }
ConstData CommonName(X509* certificate) { return FirstNameEntry(certificate, NID_commonName); }

ConstData FirstNameWithHead(X509* certificate, ConstData head) {
  if (!certificate) return ConstData();
  const X509_NAME* subject = X509_get_subject_name(certificate);
  if (!subject) return ConstData();
  // Each search resumes after the last index, so entries with another head are passed over. With
  // head "Hash:", the entry "Hash:sha1" gives "sha1"; the first match wins.
  for (int index = X509_NAME_get_index_by_NID(subject, NID_name, -1); index >= 0;
       index = X509_NAME_get_index_by_NID(subject, NID_name, index)) {
    const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
    ConstData value = data ? AsConstData(data) : ConstData();
    if (value.StartsWith(head)) return value.From(head.Length());
  }
  return ConstData();
}

ConstData GatherURL(X509* certificate) { return FirstNameWithHead(certificate, "GatherURL:"); }
ConstData Server(X509* certificate) { return FirstNameWithHead(certificate, "Server:"); }
ConstData HashName(X509* certificate) { return FirstNameWithHead(certificate, "Hash:"); }
ConstData SiteName(X509* certificate) { return FirstNameWithHead(certificate, "Sitename:"); }
ConstData AdministratorType(X509* certificate) { return FirstNameWithHead(certificate, "Type:"); }

HashAlgorithmSet Hash(X509* certificate) {
  HashAlgorithmSet set = 0;
  HashAlgorithmReceiver receiver;
  DataReceiver& names = receiver(set);
  try {
    // Start clears the set, Receive adds a name at each comma, and ReceiveEnd adds the last name,
    // which has no comma after it.
    names.Start();
    names.Receive(HashName(certificate));
    names.ReceiveEnd();
  } catch (const DataOverflow&) {
    // A name too long for any known digest: the names before it count.
  }
  return set;
}

bool IsAdministrator(X509* certificate) {
  ConstData type = AdministratorType(certificate);
  return type.Empty() || type == ConstData("Administrator");
}

namespace {

X509* FromEnd(STACK_OF(X509)* chain, int back) {
  if (!chain) return nullptr;
  // The chain is expected to run from owner to root. With three certificates, back 1 gives index 2
  // and back 3 gives index 0; with two, back 3 gives -1 and so null.
  int index = sk_X509_num(chain) - back;
  if (index < 0) return nullptr;
  return sk_X509_value(chain, index);
}

ConstData PrintValidityTime(const ASN1_TIME* time, const Data& buffer) {
  if (!time) return ConstData();
  char printed[33];
  int length = 0;
  {
    AutoBIO bio(BIO_new(BIO_s_mem()));
    if (bio.Empty() || ASN1_TIME_print(bio, time) != 1) return ConstData();
    length = BIO_read(bio, printed, 32);
  }
  // The copies below rely on fixed columns, so a text of another length is refused. The caller's
  // buffer needs at least 25 bytes and must outlive the result, which points into it.
  if (length != 24 || buffer.Length() <= 24) return ConstData();
  // "Mon DD HH:MM:SS YYYY GMT" becomes "DD Mon YYYY HH:MM:SS GMT".
  u8* out = buffer.m_start;
  std::memcpy(out, printed + 4, 3);
  std::memcpy(out + 3, printed, 4);
  std::memcpy(out + 7, printed + 16, 5);
  std::memcpy(out + 12, printed + 7, 9);
  std::memcpy(out + 21, printed + 21, 3);
  // OpenSSL pads the day with a space: "Jan  5 12:30:00 2024 GMT" becomes " 5 Jan 2024 12:30:00
  // GMT", and the view then skips the space, leaving 23 characters.
  if (out[0] == ' ') return ConstData(out + 1, 23);
  return ConstData(out, 24);
}

}  // namespace

X509* RootCertificate(STACK_OF(X509)* chain) { return FromEnd(chain, 1); }
X509* RegistrarCertificate(STACK_OF(X509)* chain) { return FromEnd(chain, 2); }
X509* OwnerCertificate(STACK_OF(X509)* chain) { return FromEnd(chain, 3); }

unsigned int SerialNumber(X509* certificate) {
  if (!certificate) return 0;
  const ASN1_INTEGER* serial = X509_get0_serialNumber(certificate);
  std::int64_t value = 0;
  if (!serial || ASN1_INTEGER_get_int64(&value, serial) != 1) return 0;
  // Zero stands for no usable serial number, so only 1 to 2147483647 is returned; larger or
  // negative numbers also give 0.
  if (value <= 0 || value > 2147483647) return 0;
  return static_cast<unsigned int>(value);
}

ConstData CertificateStartDate(X509* certificate, const Data& buffer) {
  return certificate ? PrintValidityTime(X509_get0_notBefore(certificate), buffer) : ConstData();
}

ConstData CertificateExpirationDate(X509* certificate, const Data& buffer) {
  return certificate ? PrintValidityTime(X509_get0_notAfter(certificate), buffer) : ConstData();
}
