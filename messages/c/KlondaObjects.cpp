/*
 * Registers Klonda's object identifiers and certificate extensions with OpenSSL on first use, and
 * reads, adds and deletes two of those extensions in revocation lists. An identifier is built from
 * the octets of KlondaArcOctets plus its own components; an extension record joins such an
 * identifier to callbacks that create, free, decode and encode the value. Code that makes, finds
 * or deletes an extension first asks for its registered NID, so OpenSSL knows the type before it
 * is used. The last part converts between a full X509_CRL and its to-be-signed part,
 * X509_CRL_INFO, by way of DER.
 */
#include "KlondaObjects.h"

#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>

#include "DERSetOf.h"
#include "KlondaDeployment.h"

void AutoX509_CRL_INFO::DisposeX509_CRL_INFO(X509_CRL_INFO* revocations) {
  if (revocations) X509_CRL_INFO_free(revocations);
}

// OpenSSL's table keeps its own copy, so the caller still owns object and has to free it.
int AddObjectToOpenSSLTables(const ASN1_OBJECT* object) {
  int nid = OBJ_add_object(object);
  if (nid == 0) throw AddObjectToOpenSSLTablesFailed();
  return nid;
}

namespace klonda_objects_detail {

struct IdentifierRecord {
  std::atomic<int> m_nid{0};  // 0 until registered
  int m_newNid = 0;           // taken once, kept across a failed registration
};

namespace {

// One lock for every first use: the role identifiers register their parent
// while they hold it.
std::recursive_mutex& RegistrationLock() {
  static std::recursive_mutex lock;
  return lock;
}

}  // namespace

IdentifierRecord& NewRecord() { return *new IdentifierRecord; }

// Double-checked: the acquire load serves calls after the first without the lock, and the second
// load catches a thread that registered while this one waited. On failure m_nid stays 0, so a
// later call tries again.
int Register(IdentifierRecord& record, const unsigned char* components, int count, const char* shortName, const char* longName) {
  int nid = record.m_nid.load(std::memory_order_acquire);
  if (nid != 0) return nid;
  std::lock_guard<std::recursive_mutex> hold(RegistrationLock());
  nid = record.m_nid.load(std::memory_order_relaxed);
  if (nid != 0) return nid;
  // OBJ_new_nid hands out a fresh number on each call, so a retry must reuse the one already
  // taken.
  if (record.m_newNid == 0) record.m_newNid = OBJ_new_nid(1);
  ConstData arc = KlondaArcOctets();
  std::string content(arc.Chars(), arc.Length());
  // Components are raw content octets: with an arc of 8 octets, a single component 4 gives 9
  // octets. A component of 128 or more would have to arrive already base-128 encoded over several
  // octets.
  if (count > 0) content.append(reinterpret_cast<const char*>(components), static_cast<std::size_t>(count));
  ASN1_OBJECT* object = ASN1_OBJECT_create(record.m_newNid, reinterpret_cast<unsigned char*>(&content[0]),
                                           static_cast<int>(content.size()), shortName, longName);
  if (!object) throw AddObjectToOpenSSLTablesFailed();
  try {
    nid = AddObjectToOpenSSLTables(object);
  } catch (...) {
    ASN1_OBJECT_free(object);
    throw;
  }
  ASN1_OBJECT_free(object);
  // Marked before the NID is published, so no thread can see the identifier while
  // ConfigureKlondaArc would still accept another arc.
  NoteKlondaArcInUse();
  record.m_nid.store(nid, std::memory_order_release);
  return nid;
}

}  // namespace klonda_objects_detail

int RightKlondaNID() {
  static klonda_objects_detail::IdentifierRecord& record = klonda_objects_detail::NewRecord();
  return klonda_objects_detail::Register(record, nullptr, 0, "klonda", "Klonda");
}

int KLDIndirectRevocationNID() {
  static const int nid = MakeNIDOnRightKlondaArc<4>("kld indirect revocation list", "KLD Indirect Revocation List");
  return nid;
}
int KLDActionAuthorizationNID() {
  static const int nid = MakeNIDOnRightKlondaArc<5>("kld action authorized", "KLD Action Authorized");
  return nid;
}
int KLDRoleNID() {
  static const int nid = MakeNIDOnRightKlondaArc<6>("kld role", "KLD Role");
  return nid;
}
int KlondaSupportingCertificatesNID() {
  static const int nid = MakeNIDOnRightKlondaArc<7>("kld crl supporting certificates", "KLD CRL Supporting Certificates");
  return nid;
}
int KLDIntendedSiteNID() {
  static const int nid = MakeNIDOnRightKlondaArc<9>("kld intended site", "KLD Intended Site");
  return nid;
}
int KLDRoleCustomSiteOwnerNID() {
  // The comma operator registers the parent role first; its value is discarded.
  static const int nid = (KLDRoleNID(), MakeSubNIDOnKlondaArc<6, 1>("kld custom site owner", "KLD Custom Site Owner"));
  return nid;
}
int KLDRoleCustomSiteUserNID() {
  static const int nid = (KLDRoleNID(), MakeSubNIDOnKlondaArc<6, 2>("kld custom site user", "KLD Custom Site User"));
  return nid;
}

// --- the extension methods ---------------------------------------------------

namespace {

void* NewRevocations() { return X509_CRL_INFO_new(); }
void FreeRevocations(void* value) { X509_CRL_INFO_free(static_cast<X509_CRL_INFO*>(value)); }
void* DecodeRevocations(void*, const unsigned char** next, long length) { return d2i_X509_CRL_INFO(nullptr, next, length); }
int EncodeRevocations(const void* value, unsigned char** out) {
  return i2d_X509_CRL_INFO(static_cast<const X509_CRL_INFO*>(value), out);
}

void* NewCertificates() { return sk_X509_new_null(); }
void FreeCertificates(void* value) { sk_X509_pop_free(static_cast<STACK_OF(X509)*>(value), X509_free); }

// Exceptions must not pass through OpenSSL's C code, so a failed read becomes a null result. *next
// moves only on success, and Release hands the stack to the caller, to be freed through
// FreeCertificates.
void* DecodeCertificates(void*, const unsigned char** next, long length) {
  if (length < 0) return nullptr;
  AutoX509Stack stack(sk_X509_new_null());
  if (stack.Empty()) return nullptr;
  ConstBuffer in(ConstData(*next, static_cast<std::size_t>(length)));
  try {
    ReadX509Stack(in, stack);
  } catch (const ReadX509StackFailed&) {
    return nullptr;
  }
  *next = in.m_next;
  return stack.Release();
}

int EncodeCertificates(const void* value, unsigned char** out) {
  auto* stack = const_cast<STACK_OF(X509)*>(static_cast<const STACK_OF(X509)*>(value));
  unsigned long size = X509StackWrittenSizeBound(stack);
  // The size is returned as an int, so one above INT_MAX can't be reported; it counts as an error,
  // as does a size of 0.
  if (size == 0 || size > static_cast<unsigned long>(INT_MAX)) return -1;
  if (out && *out) {
    Buffer buffer(*out, size);
    WriteX509Stack(buffer, stack);
    *out += size;
  }
  return static_cast<int>(size);
}

struct ExtensionRecord {
  X509V3_EXT_METHOD m_method;
  std::atomic<int> m_nid{0};
};

X509V3_EXT_METHOD MakeMethod(X509V3_EXT_NEW create, X509V3_EXT_FREE release, X509V3_EXT_D2I decode, X509V3_EXT_I2D encode) {
  X509V3_EXT_METHOD method;
  // Zeroing leaves the item pointer null, which makes OpenSSL use the four callbacks below instead
  // of an ASN1_ITEM template, and leaves the text conversion callbacks unset.
  std::memset(&method, 0, sizeof method);
  method.ext_new = create;
  method.ext_free = release;
  method.d2i = decode;
  method.i2d = encode;
  return method;
}

// Same double-checked pattern as Register, under a lock of its own. That lock isn't recursive, so
// identifier() must not lead back here; if it throws, m_nid stays 0 and the next call starts
// again.
int RegisterExtension(ExtensionRecord& record, int (*identifier)()) {
  int nid = record.m_nid.load(std::memory_order_acquire);
  if (nid != 0) return nid;
  static std::mutex lock;
  std::lock_guard<std::mutex> hold(lock);
  nid = record.m_nid.load(std::memory_order_relaxed);
  if (nid != 0) return nid;
  // The method must carry its NID before it is registered, since OpenSSL finds methods by that
  // number.
  record.m_method.ext_nid = identifier();
  nid = RegisterX509ExtensionType(&record.m_method);
  record.m_nid.store(nid, std::memory_order_release);
  return nid;
}

// OpenSSL keeps a pointer to each method: they live as long as the process.
ExtensionRecord& IndirectRevocationRecord() {
  static ExtensionRecord* const record =
      new ExtensionRecord{MakeMethod(NewRevocations, FreeRevocations, DecodeRevocations, EncodeRevocations), {0}};
  return *record;
}

ExtensionRecord& SupportingCertificatesRecord() {
  static ExtensionRecord* const record =
      new ExtensionRecord{MakeMethod(NewCertificates, FreeCertificates, DecodeCertificates, EncodeCertificates), {0}};
  return *record;
}

// The role extensions hold an OCTET STRING, the role's context.
void* NewOctets() { return ASN1_OCTET_STRING_new(); }
void FreeOctets(void* octets) { ASN1_OCTET_STRING_free(static_cast<ASN1_OCTET_STRING*>(octets)); }
void* DecodeOctets(void*, const unsigned char** in, long length) { return d2i_ASN1_OCTET_STRING(nullptr, in, length); }
int EncodeOctets(const void* octets, unsigned char** out) { return i2d_ASN1_OCTET_STRING(static_cast<const ASN1_OCTET_STRING*>(octets), out); }

// The argument must be 0 or 1. Each role needs a record of its own because a method carries only
// one NID.
ExtensionRecord& RoleRecord(int which) {
  static ExtensionRecord* const records[2] = {new ExtensionRecord{MakeMethod(NewOctets, FreeOctets, DecodeOctets, EncodeOctets), {0}},
                                              new ExtensionRecord{MakeMethod(NewOctets, FreeOctets, DecodeOctets, EncodeOctets), {0}}};
  return *records[which];
}

}  // namespace

int RegisteredCustomSiteOwnerRoleExtensionNID() { return RegisterExtension(RoleRecord(0), KLDRoleCustomSiteOwnerNID); }

int RegisteredCustomSiteUserRoleExtensionNID() { return RegisterExtension(RoleRecord(1), KLDRoleCustomSiteUserNID); }

// --- indirect revocation -----------------------------------------------------

int RegisteredIndirectRevocationExtensionNID() { return RegisterExtension(IndirectRevocationRecord(), KLDIndirectRevocationNID); }

AutoX509Extension MakeKLDIndirectRevocationExtension(X509_CRL_INFO* revocations) {
  return MakeX509Extension(RegisteredIndirectRevocationExtensionNID(), false, revocations);
}

void AddKLDIndirectRevocationExtension(X509_CRL* crl, X509_CRL_INFO* revocations) {
  AutoX509Extension extension = MakeKLDIndirectRevocationExtension(revocations);
  AddExtension(crl, extension);
}

void DeleteKLDIndirectRevocationExtensions(X509_CRL* crl) { DeleteExtensionsByNID(crl, RegisteredIndirectRevocationExtensionNID()); }

AutoX509_CRL_INFO GetFirstKLDIndirectRevocation(X509_CRL* crl, int& position) {
  position = -1;
  return GetNextKLDIndirectRevocation(crl, position);
}

// The search starts after position and stores there where it found a match, so pass it back
// unchanged to go on. An empty result with position -1 means there are no more; an empty result
// with another position means that extension couldn't be decoded.
AutoX509_CRL_INFO GetNextKLDIndirectRevocation(X509_CRL* crl, int& position) {
  if (!crl) throw GetKLDIndirectRevocationFailed();
  int nid = RegisteredIndirectRevocationExtensionNID();
  return AutoX509_CRL_INFO(static_cast<X509_CRL_INFO*>(X509_CRL_get_ext_d2i(crl, nid, nullptr, &position)));
}

// --- supporting certificates -------------------------------------------------

int RegisteredSupportingCertificatesExtensionNID() {
  return RegisterExtension(SupportingCertificatesRecord(), KlondaSupportingCertificatesNID);
}

AutoX509Extension MakeSupportingCertificatesExtension(STACK_OF(X509)* certificates) {
  return MakeX509Extension(RegisteredSupportingCertificatesExtensionNID(), false, certificates);
}

void AddSupportingCertificatesExtension(X509_CRL* crl, STACK_OF(X509)* certificates) {
  AutoX509Extension extension = MakeSupportingCertificatesExtension(certificates);
  AddExtension(crl, extension);
}

void DeleteSupportingCertificates(X509_CRL* crl) { DeleteExtensionsByNID(crl, RegisteredSupportingCertificatesExtensionNID()); }

AutoX509Stack GetSupportingCertificates(X509_CRL* crl) {
  if (!crl) throw GetCRLSupportingCertificatesFailed();
  int nid = RegisteredSupportingCertificatesExtensionNID();
  // Without a position OpenSSL accepts only a single occurrence: if the extension is there twice,
  // the result is empty, just as when it is missing.
  return AutoX509Stack(static_cast<STACK_OF(X509)*>(X509_CRL_get_ext_d2i(crl, nid, nullptr, nullptr)));
}

// --- the to-be-signed part ---------------------------------------------------

namespace {

// A DER header of the tag and length.
void AppendHeader(std::string& out, unsigned char tag, std::size_t length) {
  out.push_back(static_cast<char>(tag));
  // Lengths below 128 take one octet; longer ones take a count octet and then the length, high
  // octet first: 300 is 0x012C and gives 82 01 2C.
  if (length < 0x80) {
    out.push_back(static_cast<char>(length));
    return;
  }
  int octets = 0;
  for (std::size_t rest = length; rest; rest >>= 8) ++octets;
  out.push_back(static_cast<char>(0x80 | octets));
  for (int i = octets - 1; i >= 0; --i) out.push_back(static_cast<char>(length >> (8 * i)));
}

// The header length of the DER element at the start of bytes, 0 when it is
// not a definite-length element within the bytes.
std::size_t HeaderLength(ConstData bytes, std::size_t& contentLength) {
  if (bytes.Length() < 2) return 0;
  std::size_t header = 2;
  contentLength = bytes[1];
  if (contentLength & 0x80) {
    std::size_t octets = contentLength & 0x7F;
    // 0x80 alone is the indefinite form, which DER doesn't allow; four length octets are the most
    // accepted.
    if (octets == 0 || octets > 4 || bytes.Length() < 2 + octets) return 0;
    contentLength = 0;
    for (std::size_t i = 0; i < octets; ++i) contentLength = (contentLength << 8) | bytes[2 + i];
    header += octets;
  }
  return contentLength <= bytes.Length() - header ? header : 0;
}

}  // namespace

AutoX509_CRL_INFO CRLInformation(X509_CRL* crl) {
  // The first element inside the CertificateList, read from the encoding
  // the CRL keeps (re-encoding the part would change the CRL's state).
  int length = i2d_X509_CRL(crl, nullptr);
  if (length <= 0) return AutoX509_CRL_INFO();
  std::string list(static_cast<std::size_t>(length), '\0');
  unsigned char* out = reinterpret_cast<unsigned char*>(&list[0]);
  i2d_X509_CRL(crl, &out);
  std::size_t contentLength = 0;
  std::size_t header = HeaderLength(ConstData(list), contentLength);
  if (header == 0) return AutoX509_CRL_INFO();
  const unsigned char* next = reinterpret_cast<const unsigned char*>(list.data()) + header;
  // contentLength covers the signature parts as well; d2i stops after the first element, the
  // to-be-signed part.
  return AutoX509_CRL_INFO(d2i_X509_CRL_INFO(nullptr, &next, static_cast<long>(contentLength)));
}

// Wraps the part as a whole CRL so that functions wanting an X509_CRL can work on it. For a part
// of 200 octets, 18 more for algorithm and signature make 218, the header is 30 81 DA, and the
// list has 221 octets.
AutoX509_CRL RevocationListView(X509_CRL_INFO* revocations) {
  if (!revocations) return AutoX509_CRL();
  int length = i2d_X509_CRL_INFO(revocations, nullptr);
  if (length <= 0) return AutoX509_CRL();
  // sha256WithRSAEncryption and an empty BIT STRING stand where the
  // signature would: the view is never verified.
  static const unsigned char kAlgorithmAndSignature[] = {0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7,
                                                         0x0D, 0x01, 0x01, 0x0B, 0x05, 0x00, 0x03, 0x01, 0x00};
  std::string body(static_cast<std::size_t>(length), '\0');
  unsigned char* out = reinterpret_cast<unsigned char*>(&body[0]);
  i2d_X509_CRL_INFO(revocations, &out);
  body.append(reinterpret_cast<const char*>(kAlgorithmAndSignature), sizeof kAlgorithmAndSignature);
  std::string list;
  AppendHeader(list, 0x30, body.size());
  list += body;
  const unsigned char* next = reinterpret_cast<const unsigned char*>(list.data());
  return AutoX509_CRL(d2i_X509_CRL(nullptr, &next, static_cast<long>(list.size())));
}

void AddExtension(AutoX509_CRL_INFO& revocations, X509_EXTENSION* extension) {
  AutoX509_CRL view = RevocationListView(revocations);
  // -1 appends the extension after those present; OpenSSL adds a copy, so the caller keeps
  // extension.
  if (view.Empty() || X509_CRL_add_ext(view, extension, -1) != 1) throw AddCRL_INFOExtension_Failed();
  // The view is ours: encode its changed part afresh.
  unsigned char* tbs = nullptr;
  int length = i2d_re_X509_CRL_tbs(view, &tbs);
  if (length <= 0) throw AddCRL_INFOExtension_Failed();
  // d2i moves next, while tbs must keep the start of the buffer for OPENSSL_free.
  const unsigned char* next = tbs;
  AutoX509_CRL_INFO extended(d2i_X509_CRL_INFO(nullptr, &next, length));
  OPENSSL_free(tbs);
  if (extended.Empty()) throw AddCRL_INFOExtension_Failed();
  // Replaced only after the steps above have worked, so a throw leaves the caller's value as it
  // was.
  revocations = extended;
}
