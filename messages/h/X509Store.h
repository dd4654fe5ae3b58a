// Owners of certificate stores and verification contexts, the store
// operations, chain verification, and the exceptions that carry OpenSSL's
// verification error codes.
//
// A store's object list keeps OpenSSL's default order until
// BuildVerifiedChain installs the pair-aware order (KLDNameComparison.h),
// which then stays for the store's life; two threads must not build chains
// over one store at once.
#pragma once

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstdint>

#include "AutoX509Stack.h"
#include "Exceptions.h"
#include "OpenSSLOwner.h"

KLD_OPENSSL_OWNER(AutoX509_STORE, X509_STORE, DisposeX509Store);

DECLARE_EXCEPTION(NewX509_STORE_Failed, DebuggableException);
DECLARE_EXCEPTION(DuplicateX509_STORE_Failed, DebuggableException);
DECLARE_EXCEPTION(AddToX509_STORE_Failed, DebuggableException);
DECLARE_EXCEPTION(AddLookupToX509StoreFailed, DebuggableException);
DECLARE_EXCEPTION(SetVerifyParamFailed, DebuggableException);
DECLARE_EXCEPTION(NoTrustedCertificates, DebuggableException);
DECLARE_EXCEPTION(CreateX509_STORE_CTX_Failed, DebuggableException);

// The verification error code of OpenSSL; catching it catches them all.
class X509VerifyGenericError {
public:
  explicit X509VerifyGenericError(std::int32_t errorCode) : code(errorCode) {}
  std::int32_t code;
};

// One class per known code: 2 to 32 and 50.
template <int N>
class X509VerifyError : public X509VerifyGenericError {
public:
  X509VerifyError() : X509VerifyGenericError(N) {}
};

// Throws X509VerifyError<code> for 2 to 32 and 50, X509VerifyGenericError
// carrying the code for any other value.
[[noreturn]] void ThrowX509VerifyError(int code);

// A verification context over a store, the certificate to verify and the
// untrusted certificates; none of the three is owned, all must outlive it.
class AutoX509_STORE_CTX {
public:
  AutoX509_STORE_CTX(X509_STORE* store, X509* certificate, STACK_OF(X509)* untrusted);
  ~AutoX509_STORE_CTX();
  AutoX509_STORE_CTX(const AutoX509_STORE_CTX&) = delete;
  AutoX509_STORE_CTX& operator=(const AutoX509_STORE_CTX&) = delete;

  X509_STORE_CTX* Get() const { return m_context; }
  operator X509_STORE_CTX*() const { return m_context; }

private:
  X509_STORE_CTX* m_context;
};

// Stores.
AutoX509_STORE NewX509_STORE();
// A store that answers as the source, independently: its certificates and
// CRLs (new references), its verification parameters and its nine
// callbacks. Lookups, the cache flag, application data and the object
// order installed by BuildVerifiedChain are not copied.
AutoX509_STORE DuplicateX509_STORE(X509_STORE* source);
void AddToX509_STORE(X509_STORE* store, X509* certificate);
void AddToX509_STORE(X509_STORE* store, X509_CRL* crl);
// Certificate and CRL objects; AddToX509_STORE_Failed for any other type.
void AddToX509_STORE(X509_STORE* store, X509_OBJECT* object);
void AddLookupToX509Store(X509_STORE* store, X509_LOOKUP_METHOD* method);
void SetVerifyParam(X509_STORE* store, X509_VERIFY_PARAM* parameters);
// Whether the store holds a certificate equal in content (X509_cmp); the
// search by subject uses the order installed on the store's objects.
bool X509_STOREContains(X509_STORE* store, X509* certificate);

// Verification.
// Returns when X509_verify_cert succeeds; otherwise ThrowX509VerifyError
// with the context's error code.
void VerifyCertificates(X509_STORE_CTX* context);
// The verified chain from the start certificate to the trust anchor, one
// reference each, built with the pair-aware object order and issuer test.
// NoTrustedCertificates for a null store.
AutoX509Stack BuildVerifiedChain(X509_STORE* trusted, X509* start, STACK_OF(X509)* untrusted, int purpose);
