// Signed test files made with the openssl command line in the test PKI's
// folder, openssl's own verdict on them, and ours as a short text.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <openssl/x509.h>

namespace certtest {

// Writes NAME.txt with the content and signs it into NAME.eml with
// "openssl TOOL -sign" (TOOL smime or cms), the signer's certificate and key
// (SIGNER.pem, SIGNER.key), the extra certificate files (PEM, may be empty)
// and the options; returns the signed file's path.
std::string SignFile(const std::string& name, const std::string& content, const std::string& signer, const std::string& certfiles,
                     const std::string& options = "-md sha1", const std::string& tool = "smime");
// Signs the content (CR LF line breaks) into NAME.eml with OpenSSL's PKCS#7
// calls, SHA-1, the signer's certificate and key, the extra certificates
// and the signed attributes added to the signer info; returns the path.
std::string SignFileWithAttributes(const std::string& name, const std::string& content, const std::string& signer,
                                   const std::vector<std::string>& certificates, const std::vector<X509_ATTRIBUTE*>& attributes);
// Whether "openssl TOOL -verify" accepts the file under the PKI's root.
bool OpensslVerifies(const std::string& path, const std::string& options = "", const std::string& tool = "smime");
// "accepted", or the name of the exception the read threw.
std::string Verdict(const std::function<void()>& read);

}  // namespace certtest
