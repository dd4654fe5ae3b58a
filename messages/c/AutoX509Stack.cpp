/*
 * Keeps stacks of certificates and CRLs, and merges, searches, reads and writes them. OpenSSL's
 * stacks hold bare pointers, so ownership rests with the wrapper types: AutoX509Stack holds one
 * reference for each certificate, while AutoX509ReferenceStack owns only the list. Certificates
 * are shared between stacks by reference; CRLs are copied or handed over. The stored form is a DER
 * set, which ReadSetOf walks for both kinds, leaving the decoding of an element to its caller.
 */
#include "AutoX509Stack.h"

#include <climits>
#include <vector>

#include "DERSetOf.h"
#include "FileItem.h"
#include "ReadX509File.h"

void AutoX509Stack::DisposeX509Stack(STACK_OF(X509)* stack) {
  // Drops the stack's reference to each certificate along with the list, so whatever goes into
  // such a stack must bring a reference of its own.
  if (stack) sk_X509_pop_free(stack, X509_free);
}

void AutoX509ReferenceStack::DisposeX509ReferenceStack(STACK_OF(X509)* stack) {
  if (stack) sk_X509_free(stack);
}

void AutoX509_CRLStack::DisposeX509_CRLStack(STACK_OF(X509_CRL)* stack) {
  if (stack) sk_X509_CRL_pop_free(stack, X509_CRL_free);
}

// --- certificate stacks ------------------------------------------------------

AutoX509Stack CreateX509Stack() {
  AutoX509Stack stack(sk_X509_new_null());
  if (stack.Empty()) throw CreateX509StackFailed();
  return stack;
}

AutoX509ReferenceStack CreateX509ReferenceStack() {
  AutoX509ReferenceStack stack(sk_X509_new_null());
  if (stack.Empty()) throw CreateX509ReferenceStackFailed();
  return stack;
}

// The new stack has its own list but shares the certificates with source.
AutoX509Stack DuplicateX509Stack(STACK_OF(X509)* source) {
  AutoX509Stack stack = CreateX509Stack();
  PushX509(stack, source);
  return stack;
}

void PushX509(AutoX509Stack& stack, X509* certificate) {
  if (sk_X509_push(stack, certificate) == 0) throw PushX509Failed();
  // The reference is taken only after the push has succeeded, so a failure leaves the
  // certificate's count as it was.
  X509_up_ref(certificate);
}

void PushX509(AutoX509Stack& stack, STACK_OF(X509)* source) {
  // The count is read again on each round, so source must not be the stack being filled, or the
  // loop would not end. Null entries are skipped.
  for (int i = 0; source && i < sk_X509_num(source); ++i) {
    X509* certificate = sk_X509_value(source, i);
    if (certificate) PushX509(stack, certificate);
  }
}

void UnshiftX509(AutoX509Stack& stack, X509* certificate) {
  if (sk_X509_unshift(stack, certificate) == 0) throw UnshiftX509Failed();
  X509_up_ref(certificate);
}

AutoX509 PopX509(AutoX509Stack& stack) {
  if (sk_X509_num(stack) <= 0) throw PopX509Failed();
  // The stack's reference passes to the result, so the count does not change.
  return AutoX509(sk_X509_pop(stack));
}

AutoX509 ShiftX509(AutoX509Stack& stack) {
  if (sk_X509_num(stack) <= 0) throw ShiftX509Failed();
  return AutoX509(sk_X509_shift(stack));
}

void ReplaceX509(AutoX509Stack& stack, int index, X509* certificate) {
  if (index < 0 || index >= sk_X509_num(stack)) throw ReplaceX509Failed();
  X509* old = sk_X509_value(stack, index);
  if (!old) throw ReplaceX509Failed();
  // The new reference is taken before the old one is dropped, so replacing a certificate with
  // itself does not destroy it.
  X509_up_ref(certificate);
  if (sk_X509_set(stack, index, certificate) == nullptr) {
    X509_free(certificate);
    throw ReplaceX509Failed();
  }
  X509_free(old);
}

AutoX509Stack Merge(STACK_OF(X509)* a, STACK_OF(X509)* b) {
  AutoX509Stack stack = DuplicateX509Stack(a);
  PushX509(stack, b);
  return stack;
}

namespace {

// Orders by what the certificates contain, not by address, so two separate objects holding the
// same certificate count as one in the set.
struct X509Order {
  bool operator()(X509* a, X509* b) const { return X509_cmp(a, b) < 0; }
};

void Collect(std::set<X509*, X509Order>& collected, STACK_OF(X509)* source) {
  for (int i = 0; source && i < sk_X509_num(source); ++i) {
    X509* certificate = sk_X509_value(source, i);
    if (certificate) collected.insert(certificate);
  }
}

}  // namespace

// The set only borrows the pointers, and PushX509 takes the references for the result. The result
// follows the order of X509_cmp, not that of a and b.
AutoX509Stack MergeDistinct(STACK_OF(X509)* a, STACK_OF(X509)* b) {
  std::set<X509*, X509Order> collected;
  Collect(collected, a);
  Collect(collected, b);
  AutoX509Stack stack = CreateX509Stack();
  for (X509* certificate : collected) PushX509(stack, certificate);
  return stack;
}

// The result is borrowed from stack; a caller that wants to keep it longer needs a reference of
// its own.
X509* FindCertificate(STACK_OF(X509)* stack, X509_NAME* issuer, ASN1_INTEGER* serial) {
  if (!stack || !issuer || !serial) throw FindCertificateFailed();
  X509* found = X509_find_by_issuer_and_serial(stack, issuer, serial);
  if (!found) throw FindCertificateFailed();
  return found;
}

// Returns true when the stack has changed: the certificate was appended, or it took the place of
// an entry that a lookup could not tell from it.
bool AddOrReplaceCertificate(AutoX509Stack& stack, X509* certificate) {
  int count = sk_X509_num(stack);
  // The whole stack is searched for the same certificate before anything is replaced. With a
  // lookalike at 0 and the certificate itself at 1, a single pass would replace entry 0 and leave
  // the certificate in twice.
  for (int i = 0; i < count; ++i) {
    if (X509_cmp(sk_X509_value(stack, i), certificate) == 0) return false;
  }
  for (int i = 0; i < count; ++i) {
    X509* entry = sk_X509_value(stack, i);
    if (!IdenticalForCertificateLookup(entry, certificate)) continue;
    // An entry with a subject key identifier says more than a certificate without one, so it
    // stays.
    if (X509_get0_subject_key_id(entry) && !X509_get0_subject_key_id(certificate)) return false;
    ReplaceX509(stack, i, certificate);
    return true;
  }
  PushX509(stack, certificate);
  return true;
}

// --- set forms ---------------------------------------------------------------

namespace {

template <class T, int (*Encode)(const T*, unsigned char**)>
std::string Encoding(const T* object) {
  // The first call only measures; the second writes into a string of exactly that size.
  int length = Encode(object, nullptr);
  if (length <= 0) return std::string();
  std::string bytes(static_cast<std::size_t>(length), '\0');
  // The encoder moves this pointer forward as it writes, so it has to be a separate variable.
  unsigned char* next = reinterpret_cast<unsigned char*>(&bytes[0]);
  Encode(object, &next);
  return bytes;
}

std::vector<std::string> CertificateEncodings(STACK_OF(X509)* stack) {
  std::vector<std::string> encodings;
  for (int i = 0; stack && i < sk_X509_num(stack); ++i) encodings.push_back(Encoding<X509, i2d_X509>(sk_X509_value(stack, i)));
  return encodings;
}

std::vector<std::string> CRLEncodings(STACK_OF(X509_CRL)* stack) {
  std::vector<std::string> encodings;
  for (int i = 0; stack && i < sk_X509_CRL_num(stack); ++i) encodings.push_back(Encoding<X509_CRL, i2d_X509_CRL>(sk_X509_CRL_value(stack, i)));
  return encodings;
}

std::size_t TotalLength(const std::vector<std::string>& encodings) {
  std::size_t total = 0;
  for (const std::string& encoding : encodings) total += encoding.size();
  return total;
}

// Decodes each element of the set at the start of the buffer with decode,
// which returns false for an element that does not decode; advances the
// buffer past the set. False when the set does not decode.
template <class Decode>
bool ReadSetOf(ConstBuffer& in, Decode decode) {
  ConstData contents;
  ConstData rest;
  if (!der_set_of::Open(in.Rest(), contents, rest)) return false;
  while (!contents.Empty()) {
    const unsigned char* next = contents.m_start;
    // OpenSSL takes the length as a long. The cap only limits how far one element may reach; the
    // loop still covers the rest.
    long length = contents.Length() > static_cast<std::size_t>(LONG_MAX) ? LONG_MAX : static_cast<long>(contents.Length());
    if (!decode(&next, length)) return false;
    // The decoder has moved next past the element, so the remaining contents start there. A decode
    // that returned true without moving it would repeat forever.
    contents = ConstData(next, contents.m_end);
  }
  // Reached only when every element has decoded, so after a failure the buffer still stands at the
  // start of the set.
  in.Advance(rest);
  return true;
}

}  // namespace

// Encodes every certificate just to add up the lengths, so it costs about as much as preparing the
// write itself.
unsigned long X509StackWrittenSizeBound(STACK_OF(X509)* stack) {
  return der_set_of::WrittenSize(TotalLength(CertificateEncodings(stack)));
}

void WriteX509Stack(Buffer& out, STACK_OF(X509)* stack) { der_set_of::Write(out, CertificateEncodings(stack)); }

// Appends to target, whose existing entries stay. If a later element fails, those already decoded
// remain in target when the exception is thrown.
void ReadX509Stack(ConstBuffer& in, STACK_OF(X509)* target) {
  bool read = ReadSetOf(in, [target](const unsigned char** next, long length) {
    AutoX509 certificate(d2i_X509(nullptr, next, length));
    if (certificate.Empty() || sk_X509_push(target, certificate.Get()) == 0) return false;
    // The push stores the bare pointer without taking a reference, so the wrapper's own reference
    // goes to target. After a failed push the wrapper still frees the certificate.
    certificate.Release();
    return true;
  });
  if (!read) throw ReadX509StackFailed();
}

AutoX509Stack ReadX509StackFile(const FileLocation& location) {
  AutoX509Stack stack = CreateX509Stack();
  FileItem item(location);  // a missing file is FileItemError
  std::string bytes = ReadFileBytes(location);
  ConstBuffer in{ConstData(bytes)};
  // If this throws, stack frees the certificates decoded so far.
  ReadX509Stack(in, stack);
  return stack;
}

AutoX509Stack ReadBase64EncodedX509StackString(const std::string& text) {
  AutoX509Stack stack = CreateX509Stack();
  std::string bytes = DecodeBase64Text(text);
  ConstBuffer in{ConstData(bytes)};
  ReadX509Stack(in, stack);
  return stack;
}

// The certificates come in the order of the set of locations, not in an order the caller chose. A
// file that yields an empty certificate is skipped.
AutoX509Stack ReadX509FilesIntoStack(const std::set<FileLocation>& files) {
  AutoX509Stack stack = CreateX509Stack();
  for (const FileLocation& file : files) {
    AutoX509 certificate = ReadX509File(file);
    if (!certificate.Empty()) PushX509(stack, certificate);
  }
  return stack;
}

// --- CRL stacks --------------------------------------------------------------

AutoX509_CRLStack CreateX509_CRLStack() {
  AutoX509_CRLStack stack(sk_X509_CRL_new_null());
  if (stack.Empty()) throw CreateX509_CRLStackFailed();
  return stack;
}

AutoX509_CRLStack DuplicateX509_CRLStack(STACK_OF(X509_CRL)* source) {
  AutoX509_CRLStack stack = CreateX509_CRLStack();
  // Each CRL is copied in full, so changing one in the new stack does not touch source.
  for (int i = 0; source && i < sk_X509_CRL_num(source); ++i) AddX509_CRL(stack, DuplicateX509_CRL(sk_X509_CRL_value(source, i)));
  return stack;
}

// Takes the CRL over and leaves crl empty. When the push fails, the caller's object still owns it.
void AddX509_CRL(AutoX509_CRLStack& stack, AutoX509_CRL& crl) {
  if (sk_X509_CRL_push(stack, crl.Get()) == 0) throw AddX509_CRLFailed();
  crl.Release();
}

// A named rvalue reference is an lvalue, so this calls the overload above and not itself.
void AddX509_CRL(AutoX509_CRLStack& stack, AutoX509_CRL&& crl) { AddX509_CRL(stack, crl); }

AutoX509_CRL RemoveX509_CRL(AutoX509_CRLStack& stack, X509_CRL* crl) {
  // Looks for this very pointer, so an equal CRL held in another object is not found.
  X509_CRL* removed = sk_X509_CRL_delete_ptr(stack, crl);
  if (!removed) throw RemoveX509_CRLFailed();
  return AutoX509_CRL(removed);
}

unsigned long X509_CRLStackWrittenSizeBound(STACK_OF(X509_CRL)* stack) {
  return der_set_of::WrittenSize(TotalLength(CRLEncodings(stack)));
}

void WriteX509_CRLStack(Buffer& out, STACK_OF(X509_CRL)* stack) { der_set_of::Write(out, CRLEncodings(stack)); }

// Works on target as ReadX509Stack does: new CRLs are appended, and those read before a failure
// stay there.
void ReadX509_CRLStack(ConstBuffer& in, STACK_OF(X509_CRL)* target) {
  bool read = ReadSetOf(in, [target](const unsigned char** next, long length) {
    AutoX509_CRL crl(d2i_X509_CRL(nullptr, next, length));
    if (crl.Empty() || sk_X509_CRL_push(target, crl.Get()) == 0) return false;
    crl.Release();
    return true;
  });
  if (!read) throw ReadX509_CRLStackFailed();
}
