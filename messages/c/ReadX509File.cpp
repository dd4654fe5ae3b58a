#include "ReadX509File.h"

#include <openssl/pem.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "Base64Decoder.h"
#include "Buffer.h"
#include "FileHandle.h"
#include "FileReader.h"
#include "FileUtilities.h"

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

AutoX509 ReadX509File(const FileLocation& location) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(location.FullPathName(), "r"));
  if (!file) throw ReadX509FileFailed("ReadX509 failed: Unable to open certificate file.");
  return AutoX509(PEM_read_X509(file.get(), nullptr, nullptr, nullptr));
}

std::string DecodeBase64Text(const std::string& text) {
  std::vector<unsigned char> decoded(text.size() + 1, 0);
  Base64Decoder decoder;
  ConstBuffer in{ConstData(text)};
  Buffer out(decoded.data(), decoded.size());
  decoder(in, out);
  return std::string(reinterpret_cast<const char*>(out.m_start), out.UsedLength());
}

AutoX509 ReadBase64EncodedX509String(const std::string& text) { return CreateX509(ConstData(DecodeBase64Text(text))); }

std::string ReadFileBytes(const FileLocation& location, std::uint64_t maxLength) {
  FileReadingPath path(location);
  std::uint64_t length = path.Length();
  if (length >= maxLength) throw FileSizeOverflow();
  std::string bytes(static_cast<std::size_t>(length), '\0');
  FileReader reader(path, 0);
  reader >> Data(bytes.data(), bytes.size());
  return bytes;
}
