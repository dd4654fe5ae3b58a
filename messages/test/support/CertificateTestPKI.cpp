/*
 * Runs a shell script once to make the certificates and CRLs the tests share, then hands them out
 * as OpenSSL objects or DER bytes. PKI::The() is the way in: its first call runs the script and
 * configures the deployment data, and later calls return the same object. InPKI goes through it
 * too, so the folder is filled before a command runs there.
 */
#include "CertificateTestPKI.h"

#include "KlondaDeployment.h"
#include "CertificateFuzzSupport.h"

namespace certtest {

PKI::PKI() {
  // RunCommand is called directly because InPKI would enter The() again while its static is still
  // being built.
  testsupport::CommandResult made = testsupport::RunCommand("bash '" KLD_PKI_SCRIPT "' '" + m_dir.Path() +
                                                            "' " + kArc + " 2>&1");
  if (made.status != 0) throw std::runtime_error("MakePKI.sh failed: " + made.out);
  certfuzz::ConfigureOnce();
  ConfigureKlondaCertificates(Bytes("root.der"), {Bytes("pairone.der"), Bytes("pairtwo.der"), Bytes("signer.der"), Bytes("operator.der"),
                                                  Bytes("md5.der"), Bytes("md5.der"), Bytes("sha1.der"), Bytes("sha1.der")});
}

const PKI& PKI::The() {
  // If the constructor throws, the static stays unbuilt and the next call tries again.
  static const PKI pki;  // the folder goes when the process ends
  return pki;
}

AutoX509 PKI::Certificate(const std::string& name) const { return CreateX509(ConstData(Bytes(name + ".der"))); }

AutoX509_CRL PKI::CRL(const std::string& name) const {
  std::string der = Bytes(name + ".crl.der");
  // d2i_X509_CRL moves the pointer it is given, so it gets one of its own.
  const unsigned char* next = reinterpret_cast<const unsigned char*>(der.data());
  AutoX509_CRL crl(d2i_X509_CRL(nullptr, &next, static_cast<long>(der.size())));
  if (crl.Empty()) throw std::runtime_error("no CRL " + name);
  return crl;
}

AutoX509Stack PKI::Stack(const std::vector<std::string>& names) const {
  AutoX509Stack stack = CreateX509Stack();
  for (const std::string& name : names) {
    AutoX509 certificate = Certificate(name);
    PushX509(stack, certificate);
  }
  return stack;
}

testsupport::CommandResult InPKI(const std::string& command) {
  return testsupport::RunCommand("cd '" + PKI::The().Path("") + "' && " + command);
}

std::string Der(X509* certificate) {
  // A null pointer makes i2d_X509 allocate the buffer, which is freed once its bytes are copied.
  unsigned char* bytes = nullptr;
  int length = i2d_X509(certificate, &bytes);
  std::string der(reinterpret_cast<char*>(bytes), static_cast<std::size_t>(length));
  OPENSSL_free(bytes);
  return der;
}

std::string Der(X509_CRL* crl) {
  unsigned char* bytes = nullptr;
  int length = i2d_X509_CRL(crl, &bytes);
  std::string der(reinterpret_cast<char*>(bytes), static_cast<std::size_t>(length));
  OPENSSL_free(bytes);
  return der;
}

std::string PythonSetOf(const std::vector<std::string>& paths) {
  std::string list;
  for (const std::string& path : paths) list += "'" + path + "',";
  // A body below 128 bytes has a one-byte length; 300 bytes give 82 01 2c. The result travels as
  // hex text, which Unhex turns back into bytes.
  std::string script =
      "import sys\n"
      "elements = sorted(open(p, 'rb').read() for p in [" + list + "])\n"
      "body = b''.join(elements)\n"
      "n = len(body)\n"
      "length = bytes([n]) if n < 0x80 else bytes([0x80 | ((n.bit_length() + 7) // 8)]) + n.to_bytes((n.bit_length() + 7) // 8, 'big')\n"
      "sys.stdout.write((b'\\xa1' + length + body).hex())\n";
  return testsupport::Unhex(testsupport::RunPython(script));
}

}  // namespace certtest
