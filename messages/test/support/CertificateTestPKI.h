// The test PKI: certificates and CRLs that the openssl command line makes in
// a temporary folder (data/pki/MakePKI.sh), once per test process, and the
// deployment data the tests configure before first use: the private arc
// 1.3.6.1.4.1.0.9.9, the PKI's root as the built-in root, and the pairs
// (pairone, pairtwo), (signer, operator), (md5, md5), (sha1, sha1).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AutoX509.h"
#include "AutoX509Stack.h"
#include "TestSupport.h"

namespace certtest {

constexpr const char* kArc = "1.3.6.1.4.1.0.9.9";

class PKI {
public:
  // Makes the PKI on first use and configures the deployment data.
  static const PKI& The();

  std::string Path(const std::string& file) const { return m_dir.File(file); }
  std::string Bytes(const std::string& file) const { return testsupport::ReadFile(Path(file)); }
  // NAME.der, and NAME.crl.der.
  AutoX509 Certificate(const std::string& name) const;
  AutoX509_CRL CRL(const std::string& name) const;
  // A stack of new references to the named certificates, in order.
  AutoX509Stack Stack(const std::vector<std::string>& names) const;

private:
  PKI();
  testsupport::TempDir m_dir;
};

// Runs a shell command in the PKI folder; its output and status.
testsupport::CommandResult InPKI(const std::string& command);
// The DER of a certificate or CRL.
std::string Der(X509* certificate);
std::string Der(X509_CRL* crl);
// The python3 oracle of a set form: "A1", the DER length, the sorted
// concatenation of the files' bytes.
std::string PythonSetOf(const std::vector<std::string>& paths);

}  // namespace certtest
