// AuthenticationHandler: the proxy and server credentials of one user of the
// HTTP clients, and the Proxy-Authorization value that last got a transfer
// through the proxy.
//
// It answers a 401 or 407 challenge of the Basic scheme with a standard
// base64 (RFC 7617) value, once per challenge kind and transfer; any other
// scheme, missing credentials or a second challenge of the same kind is
// refused. The cached Proxy-Authorization value is written and read by the
// HTTP clients around each transfer, and dropped as soon as the proxy or its
// credentials change. The object never logs or shows what it holds. One
// thread uses it at a time.
#pragma once

#include <cstdint>

#include "Stringy.h"

class AuthenticationHandler {
public:
  AuthenticationHandler() = default;
  // Null texts are held as empty; the cached value starts empty.
  AuthenticationHandler(const char* proxyUser, const char* proxyPassword, const char* user, const char* password,
                        const char* proxyHost, std::uint16_t proxyPort);

  // Keeps everything (the cached value too) when proxy user, proxy password
  // and proxy host are all non-empty and, with the port, equal to what is
  // held; otherwise clears the cached value and stores all six.
  void Set(const char* proxyUser, const char* proxyPassword, const char* user, const char* password,
           const char* proxyHost, std::uint16_t proxyPort);

  // Answers a challenge (the "www-authenticate:" value for status 401, the
  // "proxy-authenticate:" value for 407): true with the value for the next
  // request's Authorization (401) or Proxy-Authorization (407) line in
  // authorization and the challenge's realm (at most 1023 bytes) in realm,
  // both NUL-terminated and cut to their sizes. host and path are not
  // consulted. False when firstAttempt is false, the challenge offers no
  // Basic scheme, the credentials for the status are missing, or the value
  // does not fit.
  bool GetAuthorization(const char* challenge, const char* host, const char* path, char* authorization,
                        unsigned long authorizationSize, char* realm, unsigned long realmSize, bool firstAttempt,
                        int status) const;

  // Writes "Basic " and the base64 of user ":" password, NUL-terminated.
  // False when output is null, the user and password lengths add up to more
  // than 253, or the value and its NUL do not fit outputSize.
  bool EncodeBasicAuthorization(char* output, unsigned long outputSize, const char* user,
                                const char* password) const;

  Stringy m_proxyUser;
  Stringy m_proxyPassword;
  Stringy m_user;
  Stringy m_password;
  Stringy m_proxyHost;
  std::uint16_t m_proxyPort = 0;
  // The Proxy-Authorization value of the last transfer that succeeded through
  // the proxy with one; empty otherwise.
  Stringy m_proxyAuthorization;
};
