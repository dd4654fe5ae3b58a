/*
 * Creates, copies, fills and searches OpenSSL certificate stores, and builds a verified chain from
 * a certificate to a store. A failed verification is thrown as a type chosen by OpenSSL's error
 * code. BuildVerifiedChain joins the parts: it sets up a context under a temporary issuer test,
 * sets the purpose and the order of the store's objects, verifies, and returns the chain. The
 * context borrows the store and certificates, so they must outlive it.
 */
#include "X509Store.h"

#include <memory>
#include <new>

#include "KLDNameComparison.h"

void AutoX509_STORE::DisposeX509Store(X509_STORE* store) {
  if (store) X509_STORE_free(store);
}

namespace {

template <int N>
[[noreturn]] void ThrowCode() {
  throw X509VerifyError<N>();
}

// Turns a run-time code into a template argument: entry i throws the class for the i-th number in
// the list.
template <int... N>
struct CodeTable {
  static constexpr void (*kThrowers[])() = {ThrowCode<N>...};
};

using KnownCodes = CodeTable<2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26,
                             27, 28, 29, 30, 31, 32>;

}  // namespace

void ThrowX509VerifyError(int code) {
  // The list has no gaps and starts at 2, so code 2 uses entry 0 and code 32 entry 30. A gap in
  // the list would shift every later code to the wrong class.
  if (code >= 2 && code <= 32) KnownCodes::kThrowers[code - 2]();
  if (code == 50) throw X509VerifyError<50>();
  throw X509VerifyGenericError(code);
}

AutoX509_STORE_CTX::AutoX509_STORE_CTX(X509_STORE* store, X509* certificate, STACK_OF(X509)* untrusted)
    : m_context(X509_STORE_CTX_new()) {
  if (!m_context) throw CreateX509_STORE_CTX_Failed();
  X509_STORE_CTX_init(m_context, store, certificate, untrusted);
}

AutoX509_STORE_CTX::~AutoX509_STORE_CTX() { X509_STORE_CTX_free(m_context); }

AutoX509_STORE NewX509_STORE() {
  AutoX509_STORE store(X509_STORE_new());
  if (store.Empty()) throw NewX509_STORE_Failed();
  return store;
}

// The copy gets the source's objects, parameters and callbacks, but not its lookups. Certificates
// and CRLs are shared by reference count, not cloned. If a step throws, the owner frees the
// half-filled copy.
AutoX509_STORE DuplicateX509_STORE(X509_STORE* source) {
  AutoX509_STORE copy = NewX509_STORE();
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(source);
  for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) AddToX509_STORE(copy, sk_X509_OBJECT_value(objects, i));
  SetVerifyParam(copy, X509_STORE_get0_param(source));
  X509_STORE_set_verify(copy, X509_STORE_get_verify(source));
  X509_STORE_set_verify_cb(copy, X509_STORE_get_verify_cb(source));
  X509_STORE_set_get_issuer(copy, X509_STORE_get_get_issuer(source));
  X509_STORE_set_check_issued(copy, X509_STORE_get_check_issued(source));
  X509_STORE_set_check_revocation(copy, X509_STORE_get_check_revocation(source));
  X509_STORE_set_get_crl(copy, X509_STORE_get_get_crl(source));
  X509_STORE_set_check_crl(copy, X509_STORE_get_check_crl(source));
  X509_STORE_set_cert_crl(copy, X509_STORE_get_cert_crl(source));
  X509_STORE_set_cleanup(copy, X509_STORE_get_cleanup(source));
  return copy;
}

void AddToX509_STORE(X509_STORE* store, X509* certificate) {
  if (X509_STORE_add_cert(store, certificate) != 1) throw AddToX509_STORE_Failed();
}

void AddToX509_STORE(X509_STORE* store, X509_CRL* crl) {
  if (X509_STORE_add_crl(store, crl) != 1) throw AddToX509_STORE_Failed();
}

void AddToX509_STORE(X509_STORE* store, X509_OBJECT* object) {
  // The get0 calls return borrowed pointers and the store takes its own reference, so nothing is
  // freed here. An object that is neither certificate nor CRL throws, which also ends a
  // duplication.
  switch (X509_OBJECT_get_type(object)) {
    case X509_LU_X509:
      AddToX509_STORE(store, X509_OBJECT_get0_X509(object));
      return;
    case X509_LU_CRL:
      AddToX509_STORE(store, X509_OBJECT_get0_X509_CRL(object));
      return;
    default:
      throw AddToX509_STORE_Failed();
  }
}

void AddLookupToX509Store(X509_STORE* store, X509_LOOKUP_METHOD* method) {
  if (!X509_STORE_add_lookup(store, method)) throw AddLookupToX509StoreFailed();
}

void SetVerifyParam(X509_STORE* store, X509_VERIFY_PARAM* parameters) {
  if (X509_STORE_set1_param(store, parameters) != 1) throw SetVerifyParamFailed();
}

bool X509_STOREContains(X509_STORE* store, X509* certificate) {
  // The search compares objects, so the certificate is wrapped in a temporary one that holds its
  // own reference until it is freed below. If wrapping or locking fails, the answer is false.
  X509_OBJECT* probe = X509_OBJECT_new();
  if (!probe) throw std::bad_alloc();
  bool found = false;
  if (X509_OBJECT_set1_X509(probe, certificate) == 1) {
    // The lock covers the search because OpenSSL may sort the object list while looking.
    if (X509_STORE_lock(store) == 1) {
      found = X509_OBJECT_retrieve_match(X509_STORE_get0_objects(store), probe) != nullptr;
      X509_STORE_unlock(store);
    }
  }
  X509_OBJECT_free(probe);
  return found;
}

void VerifyCertificates(X509_STORE_CTX* context) {
  if (X509_verify_cert(context) > 0) return;
  ThrowX509VerifyError(X509_STORE_CTX_get_error(context));
}

namespace {

// OpenSSL 3 takes a context's issuer test from its store when the context
// is set up; the store's own test is put back right after.
class IssuerTestForNextContext {
public:
  IssuerTestForNextContext(X509_STORE* store, X509_STORE_CTX_check_issued_fn test)
      : m_store(store), m_saved(X509_STORE_get_check_issued(store)) {
    // The old test was saved in the initializer list, before this line replaces it. The destructor
    // puts it back even when creating the context throws.
    X509_STORE_set_check_issued(store, test);
  }
  ~IssuerTestForNextContext() { X509_STORE_set_check_issued(m_store, m_saved); }
  IssuerTestForNextContext(const IssuerTestForNextContext&) = delete;
  IssuerTestForNextContext& operator=(const IssuerTestForNextContext&) = delete;

private:
  X509_STORE* m_store;
  X509_STORE_CTX_check_issued_fn m_saved;
};

}  // namespace

AutoX509Stack BuildVerifiedChain(X509_STORE* trusted, X509* start, STACK_OF(X509)* untrusted, int purpose) {
  if (!trusted) throw NoTrustedCertificates();
  // Declared outside the block so that the context outlives the temporary issuer test.
  std::unique_ptr<AutoX509_STORE_CTX> context;
  {
    IssuerTestForNextContext test(trusted, KLD_check_issued);
    context.reset(new AutoX509_STORE_CTX(trusted, start, untrusted));
  }
  X509_STORE_CTX_set_purpose(*context, purpose);
  if (X509_STORE_lock(trusted) == 1) {
    // Unlike the issuer test, this comparison stays on the store's list after the call. It is set
    // before verification so that lookups by name use it.
    sk_X509_OBJECT_set_cmp_func(X509_STORE_get0_objects(trusted), KLD_x509_object_cmp);
    X509_STORE_unlock(trusted);
  }
  VerifyCertificates(*context);
  // get1 returns a new stack with its own references, so the chain stays valid once the context is
  // freed.
  return AutoX509Stack(X509_STORE_CTX_get1_chain(*context));
}
