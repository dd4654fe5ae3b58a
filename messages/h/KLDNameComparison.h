// The agent's comparison of X.509 names, of a store's objects, and the
// issuer test installed on verification contexts.
//
// Names compare entry by entry from the last entry backwards: the value
// types first, PrintableString values without letter case and with runs of
// blanks matched where both values have them, IA5String emailAddress values
// without letter case, everything else byte for byte, then the set number
// and the attribute. The pair comparison also treats any name equal to
// either subject of one built-in name pair (KlondaDeployment.h) as equal to
// any other such name. OpenSSL's own X509_NAME_cmp is not replaced: where
// it is called directly, names compare by OpenSSL's rule.
#pragma once

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

// The name order without the pairs; 0 means equal.
int KLD_x509_name_cmp_internal(const X509_NAME* a, const X509_NAME* b);
// 0 when both names belong to one pair, else the order above.
int KLD_x509_name_cmp(const X509_NAME* a, const X509_NAME* b);
// A store's object order: by type, certificates by their subjects with the
// pair comparison, CRLs by X509_CRL_cmp (issuer names).
int KLD_x509_object_cmp(const X509_OBJECT* const* a, const X509_OBJECT* const* b);
// 1 when the issuer issued the certificate: its subject equals the
// certificate's issuer name by the pair comparison, and OpenSSL's issuer
// test (key identifiers, key usage, signature algorithm) passes as it would
// with matching names. The certificate is never changed.
int KLD_check_issued(X509_STORE_CTX* context, X509* certificate, X509* issuer);
