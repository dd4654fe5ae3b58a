/*
 * Wraps OpenSSL's ASN.1 strings, times, bit strings, integers and X.509 attributes in owning
 * objects, and turns OpenSSL's failure results into exceptions. The New functions allocate, check
 * for an empty result and throw, so callers get an object they can use at once. The attribute
 * builders rest on one another: the typed overloads and the named attributes end in the overload
 * that takes a raw value pointer. That pointer belongs to the attribute once it has been created,
 * which decides when the wrappers let go of it.
 */
#include "AutoASN1.h"

#include <climits>
#include <cstdint>

void AutoASN1OctetString::DisposeASN1OctetString(ASN1_OCTET_STRING* string) {
  if (string) ASN1_OCTET_STRING_free(string);
}
void AutoASN1UTCTime::DisposeASN1UTCTime(ASN1_UTCTIME* time) {
  if (time) ASN1_UTCTIME_free(time);
}
void AutoASN1BitString::DisposeASN1BitString(ASN1_BIT_STRING* bits) {
  if (bits) ASN1_BIT_STRING_free(bits);
}
void AutoASN1Integer::DisposeASN1Integer(ASN1_INTEGER* integer) {
  if (integer) ASN1_INTEGER_free(integer);
}
void AutoX509Attribute::DisposeX509Attribute(X509_ATTRIBUTE* attribute) {
  if (attribute) X509_ATTRIBUTE_free(attribute);
}

AutoASN1OctetString NewASN1OctetString() {
  AutoASN1OctetString string(ASN1_OCTET_STRING_new());
  if (string.Empty()) throw NewASN1OctetStringFailed();
  return string;
}

AutoASN1OctetString NewASN1OctetString(ConstData bytes) {
  AutoASN1OctetString string = NewASN1OctetString();
  // OpenSSL copies the bytes, so they need not outlive this call. If this throws, string frees the
  // new object.
  SetOctetString(string, bytes);
  return string;
}

AutoASN1OctetString DuplicateASN1OctetString(ASN1_OCTET_STRING* string) {
  AutoASN1OctetString copy(ASN1_OCTET_STRING_dup(string));
  if (copy.Empty()) throw DuplicateASN1OctetStringFailed();
  return copy;
}

// The result points into string's own storage, so it holds only while string lives and is not
// changed. A string without content gives an empty ConstData.
ConstData AsConstData(const ASN1_STRING* string) {
  int length = ASN1_STRING_length(string);
  if (length <= 0) return ConstData();
  return ConstData(ASN1_STRING_get0_data(string), static_cast<std::size_t>(length));
}

void SetOctetString(ASN1_OCTET_STRING* string, ConstData bytes) {
  // OpenSSL takes the length as an int and reads -1 as a request to measure the data as a C
  // string, so a length that does not fit must be stopped before the cast.
  if (bytes.Length() >= static_cast<std::size_t>(INT_MAX)) throw ASN1OctetStringSetFailed();
  if (ASN1_OCTET_STRING_set(string, bytes.m_start, static_cast<int>(bytes.Length())) != 1) throw ASN1OctetStringSetFailed();
}

AutoASN1UTCTime NewASN1UTCTime() {
  AutoASN1UTCTime time(ASN1_UTCTIME_new());
  if (time.Empty()) throw NewASN1UTCTimeFailed();
  return time;
}

AutoASN1UTCTime NewASN1UTCTimeNow() {
  // A null first argument makes OpenSSL allocate a new time; the offset of 0 seconds makes it the
  // current one.
  AutoASN1UTCTime time(X509_gmtime_adj(nullptr, 0));
  if (time.Empty()) throw NewASN1UTCTimeNowFailed();
  return time;
}

AutoASN1BitString NewASN1BitString() {
  AutoASN1BitString bits(ASN1_BIT_STRING_new());
  if (bits.Empty()) throw NewASN1BitStringFailed();
  return bits;
}

// A bit past the end of the string reads as false, and so does one whose number does not fit an
// int. SetBit throws for such a number, since it cannot store the bit.
bool GetBit(ASN1_BIT_STRING* bits, unsigned long bit) {
  if (bit > static_cast<unsigned long>(INT_MAX)) return false;
  return ASN1_BIT_STRING_get_bit(bits, static_cast<int>(bit)) != 0;
}

void SetBit(ASN1_BIT_STRING* bits, unsigned long bit, bool value) {
  if (bit > static_cast<unsigned long>(INT_MAX)) throw ASN1BitStringSetBitFailed();
  if (ASN1_BIT_STRING_set_bit(bits, static_cast<int>(bit), value ? 1 : 0) == 0) throw ASN1BitStringSetBitFailed();
}

AutoASN1Integer NewASN1Integer() {
  AutoASN1Integer integer(ASN1_INTEGER_new());
  if (integer.Empty()) throw NewASN1IntegerFailed();
  return integer;
}

AutoASN1Integer NewASN1Integer(long value) {
  AutoASN1Integer integer = NewASN1Integer();
  Set(integer, value);
  return integer;
}

// OpenSSL returns -1 both for the value -1 and for a value too large for a long.
long AsLong(ASN1_INTEGER* integer) { return ASN1_INTEGER_get(integer); }

void Set(ASN1_INTEGER* integer, long value) {
  if (ASN1_INTEGER_set(integer, value) != 1) throw ASN1IntegerSetFailed();
}

AutoX509Attribute NewX509Attribute() {
  AutoX509Attribute attribute(X509_ATTRIBUTE_new());
  if (attribute.Empty()) throw NewX509AttributeFailed();
  return attribute;
}

// On success the attribute owns value and frees it with itself; on failure value still belongs to
// the caller.
AutoX509Attribute NewX509Attribute(int nid, int type, void* value) {
  AutoX509Attribute attribute(X509_ATTRIBUTE_create(nid, type, value));
  if (attribute.Empty()) throw NewX509AttributeFailed();
  return attribute;
}

AutoX509Attribute NewX509Attribute(int nid, AutoASN1UTCTime time) {
  AutoX509Attribute attribute = NewX509Attribute(nid, V_ASN1_UTCTIME, time.Get());
  // Only now does the attribute own the time. Releasing it earlier would leak it if the creation
  // threw; not releasing it would free it twice.
  time.Release();
  return attribute;
}

AutoX509Attribute NewX509Attribute(int nid, AutoASN1OctetString string) {
  AutoX509Attribute attribute = NewX509Attribute(nid, V_ASN1_OCTET_STRING, string.Get());
  string.Release();
  return attribute;
}

// True gives a non-null pointer and false a null one, which is all OpenSSL looks at. Nothing is
// allocated, so no owner has to be released.
AutoX509Attribute NewBooleanX509Attribute(int nid, bool value) {
  // A BOOLEAN value is carried in the pointer itself.
  return NewX509Attribute(nid, V_ASN1_BOOLEAN, reinterpret_cast<void*>(static_cast<std::intptr_t>(value ? 0xFF : 0)));
}

AutoX509Attribute NewOctetStringX509Attribute(int nid, ConstData bytes) {
  return NewX509Attribute(nid, NewASN1OctetString(bytes));
}

AutoX509Attribute ContentTypeAttribute(int nid) {
  // The object comes from OpenSSL's own table, so there is no owner to release here as there is
  // for a time or a string.
  ASN1_OBJECT* object = OBJ_nid2obj(nid);
  if (!object) throw NewX509AttributeFailed();
  return NewX509Attribute(NID_pkcs9_contentType, V_ASN1_OBJECT, object);
}

AutoX509Attribute SigningTimeAttribute(AutoASN1UTCTime time) { return NewX509Attribute(NID_pkcs9_signingTime, time); }

AutoX509Attribute DuplicateX509Attribute(X509_ATTRIBUTE* attribute) {
  AutoX509Attribute copy(X509_ATTRIBUTE_dup(attribute));
  if (copy.Empty()) throw DuplicateX509AttributeFailed();
  return copy;
}
