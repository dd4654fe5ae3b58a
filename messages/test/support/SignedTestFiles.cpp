/*
 * Makes signed mail files in the PKI folder in two ways and reports how a reader judges them.
 * SignFile leaves the work to the openssl command line, while SignFileWithAttributes builds the
 * PKCS#7 structure by library calls so that it can add signed attributes. Both return the full
 * path of the .eml file, which OpensslVerifies can then check, and Verdict turns the outcome of a
 * read into text for comparison.
 */
#include "SignedTestFiles.h"

#include <stdexcept>

#include "CertificateTestPKI.h"
#include "AutoBIO.h"
#include "AutoPKCS7.h"
#include "Exceptions.h"

#include <openssl/pem.h>
#include "X509Store.h"

namespace certtest {

std::string SignFile(const std::string& name, const std::string& content, const std::string& signer, const std::string& certfiles,
                     const std::string& options, const std::string& tool) {
  const PKI& pki = PKI::The();
  testsupport::WriteFile(pki.Path(name + ".txt"), content);
  // The file names are relative, which works because InPKI changes to the PKI folder first.
  std::string command = "openssl " + tool + " -sign " + options + " -signer " + signer + ".pem -inkey " + signer + ".key";
  if (!certfiles.empty()) command += " -certfile " + certfiles;
  command += " -in " + name + ".txt -out " + name + ".eml 2>&1";
  testsupport::CommandResult made = InPKI(command);
  if (made.status != 0) throw std::runtime_error("openssl sign failed: " + made.out);
  return pki.Path(name + ".eml");
}

std::string SignFileWithAttributes(const std::string& name, const std::string& content, const std::string& signer,
                                   const std::vector<std::string>& certificates, const std::vector<X509_ATTRIBUTE*>& attributes) {
  const PKI& pki = PKI::The();
  AutoX509 certificate = pki.Certificate(signer);
  AutoBIO keyFile(BIO_new_file(pki.Path(signer + ".key").c_str(), "r"));
  AutoEVP_PKEY key = ReadPrivateKey(keyFile, ConstData());
  AutoX509Stack extra = pki.Stack(certificates);
  AutoBIO in(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
  // PKCS7_PARTIAL leaves the structure open, so that the signer and its attributes can still be
  // added; PKCS7_final closes it.
  AutoPKCS7 signature(PKCS7_sign(nullptr, nullptr, extra, in, PKCS7_DETACHED | PKCS7_PARTIAL));
  if (signature.Empty()) throw std::runtime_error("PKCS7_sign failed");
  PKCS7_SIGNER_INFO* info = PKCS7_sign_add_signer(signature, certificate, key, EVP_sha1(), PKCS7_DETACHED | PKCS7_PARTIAL);
  if (!info) throw std::runtime_error("PKCS7_sign_add_signer failed");
  // The attributes must be in place before PKCS7_final, since the signature covers them.
  // X509at_add1_attr adds a copy, so the caller keeps its own.
  for (X509_ATTRIBUTE* attribute : attributes)
    if (!X509at_add1_attr(&info->auth_attr, attribute)) throw std::runtime_error("attribute not added");
  if (PKCS7_final(signature, in, PKCS7_DETACHED) != 1) throw std::runtime_error("PKCS7_final failed");
  // PKCS7_final has read the first BIO to its end, so writing the content needs a fresh one over
  // the same bytes.
  AutoBIO again(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
  AutoBIO out(BIO_new_file(pki.Path(name + ".eml").c_str(), "w"));
  if (SMIME_write_PKCS7(out, signature, again, PKCS7_DETACHED) != 1) throw std::runtime_error("SMIME_write_PKCS7 failed");
  return pki.Path(name + ".eml");
}

bool OpensslVerifies(const std::string& path, const std::string& options, const std::string& tool) {
  // Only the exit status counts; the content and the messages are thrown away.
  return InPKI("openssl " + tool + " -verify -in '" + path + "' -CAfile root.pem " + options + " -out /dev/null >/dev/null 2>&1").status == 0;
}

std::string Verdict(const std::function<void()>& read) {
  // A verify error with code 10 gives "X509VerifyError 10". An exception of another type passes
  // through to the caller.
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
