// Owners of certificate and CRL stacks, their operations, and the two DER
// set forms in which stacks are stored.
//
// An AutoX509Stack holds one reference to every certificate in it: putting
// a certificate in adds one, taking one out hands the stack's reference to
// the returned AutoX509. An AutoX509ReferenceStack does not own its
// certificates. An AutoX509_CRLStack owns its CRLs outright.
//
// Set forms (the certificate set of "CertStore.dat" and of the
// supporting-certificates extension, the CRL set of "__revocations"): one
// [1] IMPLICIT SET OF element, see DERSetOf.h. Writing sorts the elements;
// reading appends them in the order in which they stand and never reads
// past the bytes given; bytes after the element are not examined.
#pragma once

#include <openssl/x509.h>

#include <set>
#include <string>

#include "AutoX509.h"
#include "Buffer.h"
#include "Exceptions.h"
#include "FileLocation.h"
#include "OpenSSLOwner.h"

KLD_OPENSSL_OWNER(AutoX509Stack, STACK_OF(X509), DisposeX509Stack);
KLD_OPENSSL_OWNER(AutoX509ReferenceStack, STACK_OF(X509), DisposeX509ReferenceStack);
KLD_OPENSSL_OWNER(AutoX509_CRLStack, STACK_OF(X509_CRL), DisposeX509_CRLStack);

DECLARE_EXCEPTION(CreateX509StackFailed, DebuggableException);
DECLARE_EXCEPTION(CreateX509ReferenceStackFailed, DebuggableException);
DECLARE_EXCEPTION(PushX509Failed, DebuggableException);
DECLARE_EXCEPTION(UnshiftX509Failed, DebuggableException);
DECLARE_EXCEPTION(PopX509Failed, DebuggableException);
DECLARE_EXCEPTION(ShiftX509Failed, DebuggableException);
DECLARE_EXCEPTION(ReplaceX509Failed, DebuggableException);
DECLARE_EXCEPTION(FindCertificateFailed, DebuggableException);
DECLARE_EXCEPTION(ReadX509StackFailed, DebuggableException);
DECLARE_SIGNAL(CreateX509_CRLStackFailed);
DECLARE_SIGNAL(AddX509_CRLFailed);
DECLARE_SIGNAL(RemoveX509_CRLFailed);
DECLARE_SIGNAL(ReadX509_CRLStackFailed);

// Certificate stacks.
AutoX509Stack CreateX509Stack();
AutoX509ReferenceStack CreateX509ReferenceStack();
// New references to the same certificates, in order; null entries skipped.
AutoX509Stack DuplicateX509Stack(STACK_OF(X509)* source);
void PushX509(AutoX509Stack& stack, X509* certificate);
// Every non-null certificate of the source, in order; null pushes nothing.
void PushX509(AutoX509Stack& stack, STACK_OF(X509)* source);
void UnshiftX509(AutoX509Stack& stack, X509* certificate);
AutoX509 PopX509(AutoX509Stack& stack);
AutoX509 ShiftX509(AutoX509Stack& stack);
// Fails when there is no certificate at the index.
void ReplaceX509(AutoX509Stack& stack, int index, X509* certificate);
// a's certificates, then b's; duplicates stay.
AutoX509Stack Merge(STACK_OF(X509)* a, STACK_OF(X509)* b);
// The distinct certificates of a and b (X509_cmp), sorted by X509_cmp.
AutoX509Stack MergeDistinct(STACK_OF(X509)* a, STACK_OF(X509)* b);
// The stack's certificate with that issuer and serial (not a new reference).
X509* FindCertificate(STACK_OF(X509)* stack, X509_NAME* issuer, ASN1_INTEGER* serial);
// False when the certificate is there already, or would replace an entry
// that has a subject key identifier with one that has none.
bool AddOrReplaceCertificate(AutoX509Stack& stack, X509* certificate);

// The certificate set form.
unsigned long X509StackWrittenSizeBound(STACK_OF(X509)* stack);
void WriteX509Stack(Buffer& out, STACK_OF(X509)* stack);
void ReadX509Stack(ConstBuffer& in, STACK_OF(X509)* target);
// The file's certificate set. FileNotFoundError and the other file errors,
// ReadX509StackFailed for what does not decode.
AutoX509Stack ReadX509StackFile(const FileLocation& location);
AutoX509Stack ReadBase64EncodedX509StackString(const std::string& text);
// One PEM certificate of each file, in the set's order; a file without one
// adds nothing.
AutoX509Stack ReadX509FilesIntoStack(const std::set<FileLocation>& files);

// CRL stacks.
AutoX509_CRLStack CreateX509_CRLStack();
AutoX509_CRLStack DuplicateX509_CRLStack(STACK_OF(X509_CRL)* source);
// The stack takes the CRL; on failure the owner keeps it.
void AddX509_CRL(AutoX509_CRLStack& stack, AutoX509_CRL& crl);
void AddX509_CRL(AutoX509_CRLStack& stack, AutoX509_CRL&& crl);
// Removes that very CRL (by pointer) and returns it.
AutoX509_CRL RemoveX509_CRL(AutoX509_CRLStack& stack, X509_CRL* crl);

// The CRL set form.
unsigned long X509_CRLStackWrittenSizeBound(STACK_OF(X509_CRL)* stack);
void WriteX509_CRLStack(Buffer& out, STACK_OF(X509_CRL)* stack);
void ReadX509_CRLStack(ConstBuffer& in, STACK_OF(X509_CRL)* target);
