#include "EVPInitializer.h"

const EVPInitializer& EVPInitializer::The() {
  static const EVPInitializer instance;
  return instance;
}

const EVP_MD* EVPInitializer::AddHash(const EVP_MD* digest) {
  if (EVP_add_digest(digest) == 0) throw EVP_add_digest_Failed();
  return digest;
}

// A function-local static is initialised once even when threads race; a
// registration that threw is tried again on the next call.
const EVP_MD* EVPInitializer::MD5() const {
  static const EVP_MD* const digest = AddHash(EVP_md5());
  return digest;
}

const EVP_MD* EVPInitializer::SHA1() const {
  static const EVP_MD* const digest = AddHash(EVP_sha1());
  return digest;
}
