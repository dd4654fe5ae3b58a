#include "SignedTestFiles.h"

#include <stdexcept>

#include "CertificateTestPKI.h"
#include "Exceptions.h"
#include "X509Store.h"

namespace certtest {

std::string SignFile(const std::string& name, const std::string& content, const std::string& signer, const std::string& certfiles,
                     const std::string& options, const std::string& tool) {
  const PKI& pki = PKI::The();
  testsupport::WriteFile(pki.Path(name + ".txt"), content);
  std::string command = "openssl " + tool + " -sign " + options + " -signer " + signer + ".pem -inkey " + signer + ".key";
  if (!certfiles.empty()) command += " -certfile " + certfiles;
  command += " -in " + name + ".txt -out " + name + ".eml 2>&1";
  testsupport::CommandResult made = InPKI(command);
  if (made.status != 0) throw std::runtime_error("openssl sign failed: " + made.out);
  return pki.Path(name + ".eml");
}

bool OpensslVerifies(const std::string& path, const std::string& options, const std::string& tool) {
  return InPKI("openssl " + tool + " -verify -in '" + path + "' -CAfile root.pem " + options + " -out /dev/null >/dev/null 2>&1").status == 0;
}

std::string Verdict(const std::function<void()>& read) {
  try {
    read();
    return "accepted";
  } catch (const DebuggableException& e) {
    return e.what();
  } catch (const X509VerifyGenericError& e) {
    return "X509VerifyError " + std::to_string(e.code);
  }
}

}  // namespace certtest
