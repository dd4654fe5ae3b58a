// EVPInitializer: the one place where message digests are made known to
// OpenSSL, and the source of the MD5 and SHA-1 digests that signed content
// is hashed with.
//
// MD5 and SHA1 register their digest on the first call and cache it; the
// first calls may come from several threads at once. OpenSSL 3 finds every
// digest of its default provider whether registered or not, so registering
// restricts nothing: which digests a signature may use is decided where
// signer infos are checked.
#pragma once

#include <openssl/evp.h>

#include "Exceptions.h"

DECLARE_SIGNAL(EVP_add_digest_Failed);

class EVPInitializer {
public:
  static const EVPInitializer& The();

  const EVP_MD* MD5() const;
  const EVP_MD* SHA1() const;
  // Registers the digest; returns it.
  static const EVP_MD* AddHash(const EVP_MD* digest);

private:
  EVPInitializer() = default;
};
