/*
 * Replaces the built-in trust data with the contents of files named in three settings, in two
 * phases. The first phase reads and checks each named file, and every failure it finds is thrown
 * as an UnusableSetting, which ConfigureTrustAnchors turns into a debug line and false. The second
 * phase hands the collected bytes over. Root and pairs go over in one call, so when only one of
 * them is set, the other is re-encoded from the built-in certificates.
 */
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "AgentPlatform.h"
#include "AutoX509.h"
#include "EMsg.h"
#include "KlondaDeployment.h"
#include "OptionsState.h"
#include "ReadX509File.h"

namespace {

constexpr const char kRootSetting[] = "RootCertificateFile";
constexpr const char kPairsSetting[] = "NamePairCertificateFiles";
constexpr const char kArcSetting[] = "PrivateArcFile";

// A setting that the trust data cannot use; what() names it.
struct UnusableSetting {
  // The whole message for the debug line: setting name, path where there is one, and cause.
  std::string m_text;
};

std::string Text(const Stringy& value) { return std::string(value.Text(), value.GetLength()); }

// The daemon runs in "/", and a path taken from the working folder of
// whoever started it is not one the administrator chose: absolute only.
FileLocation AbsoluteFile(const char* setting, const std::string& path) {
  if (path.empty() || path[0] != '/') throw UnusableSetting{std::string(setting) + " is not an absolute path: " + path};
  return FileLocation(path.c_str());
}

std::string ReadTrustFile(const char* setting, const FileLocation& file, std::uint64_t maxLength) {
  try {
    return ReadFileBytes(file, maxLength);
  } catch (const std::exception& error) {
    throw UnusableSetting{std::string(setting) + ": " + file.FullPathName() + " cannot be read (" + error.what() + ")"};
  }
}

// Only whether decoding throws matters here; the decoded certificate is dropped and the caller
// keeps passing on the DER bytes.
void CheckDecodes(const char* setting, const FileLocation& file, const std::string& der) {
  try {
    CreateX509(ConstData(der));
  } catch (...) {
    throw UnusableSetting{std::string(setting) + ": " + file.FullPathName() + " is no DER certificate"};
  }
}

// Given a null pointer, i2d_X509 allocates the buffer itself, so it is copied and then released
// with OPENSSL_free. An encoding failure gives an empty string.
std::string Der(X509* certificate) {
  unsigned char* bytes = nullptr;
  const int length = i2d_X509(certificate, &bytes);
  if (length <= 0) return std::string();
  std::string der(reinterpret_cast<char*>(bytes), static_cast<std::size_t>(length));
  OPENSSL_free(bytes);
  return der;
}

// Certificates are small; a file beyond this is not one.
constexpr std::uint64_t kCertificateLimit = 1 << 20;

}  // namespace

bool ConfigureTrustAnchors() {
  const std::string rootPath = Text(options::ReadStateText(kRootSetting));
  const std::string pairPaths = Text(options::ReadStateText(kPairsSetting));
  const std::string arcPath = Text(options::ReadStateText(kArcSetting));
  if (rootPath.empty() && pairPaths.empty() && arcPath.empty()) return true;
  try {
    // Everything is read and checked before anything changes, so a bad
    // setting leaves the built-in data whole (and the start-up stops).
    std::string arc;
    if (!arcPath.empty()) {
      const FileLocation file = AbsoluteFile(kArcSetting, arcPath);
      // The limit is one above the wanted 8, so an overlong file cannot be cut to a length that
      // looks right.
      arc = ReadTrustFile(kArcSetting, file, 9);
      if (arc.size() != 8) throw UnusableSetting{std::string(kArcSetting) + ": " + arcPath + " does not hold 8 octets"};
    }

    std::string rootDer;
    if (!rootPath.empty()) {
      const FileLocation file = AbsoluteFile(kRootSetting, rootPath);
      rootDer = ReadTrustFile(kRootSetting, file, kCertificateLimit);
      CheckDecodes(kRootSetting, file, rootDer);
    } else {
      try {
        rootDer = Der(KlondaCertificate());
      } catch (...) {
        // No built-in root: there stays none.
      }
    }

    std::vector<std::string> pairDers;
    if (!pairPaths.empty()) {
      std::size_t from = 0;
      // Splits at ';': "/a;/b" gives "/a" with end 2, then from 3 finds no further ';' and takes
      // "/b" as the last path. A trailing or doubled ';' yields an empty path, which AbsoluteFile
      // refuses.
      for (;;) {
        const std::size_t end = pairPaths.find(';', from);
        const std::string path = pairPaths.substr(from, end == std::string::npos ? std::string::npos : end - from);
        const FileLocation file = AbsoluteFile(kPairsSetting, path);
        pairDers.push_back(ReadTrustFile(kPairsSetting, file, kCertificateLimit));
        CheckDecodes(kPairsSetting, file, pairDers.back());
        if (end == std::string::npos) break;
        from = end + 1;
      }
      if (pairDers.size() != 8) {
        throw UnusableSetting{std::string(kPairsSetting) + " names " + std::to_string(pairDers.size()) +
                              " files, not eight"};
      }
    } else {
      // Flattened as first, second, first, second, the same order in which the setting lists its
      // files.
      for (const auto& pair : KlondaNamePairs()) {
        pairDers.push_back(Der(pair.first));
        pairDers.push_back(Der(pair.second));
      }
    }

    ConfigureKlondaCertificates(rootDer, pairDers);
    // An empty arc can only mean the setting was unset, since a file that was read must hold 8
    // octets.
    if (!arc.empty()) ConfigureKlondaArc(ConstData(arc));
  } catch (const UnusableSetting& unusable) {
    EMsg::DebugMessage("Trust anchor setting unusable", unusable.m_text.c_str());
    return false;
  }
  EMsg::DebugMessage("Trust anchors read from the settings");
  return true;
}
