// libFuzzer target over the reply side of the HTTP clients: the reply header
// scan, the header handlers and header-line extraction, and the answer to
// the challenges a reply carries. The first input byte chooses the size of
// the pieces in which the rest arrives (1 to 256 bytes), as a peer would cut
// it; the rest is the reply, header and body. The properties checked below
// hold for every input, and nothing may throw.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "AuthenticationHandler.h"
#include "HeaderHandler.h"
#include "HttpGet.h"
#include "ReplyHeaderScan.h"

namespace httpreplyfuzz {

inline void Require(bool condition) {
  if (!condition) std::abort();
}

inline void ReadBlock(const char* block, std::size_t length) {
  HeaderHandler base("Klonda KLDClient");
  base.ProcessResponseHeader(block);
  Require(base.m_zeroLength ? base.m_contentLength == 0 : true);

  TovicantHeaderHandler tovicant("Klonda KLDClient", "x-klonda-tovicant-status:", "content-length:", "location:");
  tovicant.ProcessResponseHeader(block);
  ReplaceRequestHeaderHandler replace("", nullptr);
  replace.ProcessResponseHeader(block);
  Require(replace.m_value.GetLength() <= length);

  const ConstData headers(block, length);
  for (const char* name : {"Content-Range", "content-length", " date: ", "x", ":"}) {
    const ConstData line = HttpHandlerBase::ExtractHeaderLine(headers, ConstData(name));
    const ConstData value = HttpHandlerBase::ExtractHeaderValue(headers, ConstData(name));
    Require(line.Empty() || (line.m_start > headers.m_start && line.m_end <= headers.m_end));
    Require(value.Empty() || (value.m_start >= line.m_start && value.m_end == line.m_end));
  }
}

inline char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The block as sent is the block with its own letters, and a value read
// from it is the value read from the block, in its own case.
inline void ReadAsSent(const char* block, const char* sent) {
  const std::size_t length = std::strlen(block);
  Require(std::strlen(sent) == length);
  for (std::size_t i = 0; i < length; ++i) Require(Lower(sent[i]) == block[i]);
  TovicantHeaderHandler named("Klonda KLDClient", "x-klonda-tovicant-status:", "content-length:", "location:");
  named.ProcessResponseHeader(block);
  const Stringy lowered[] = {named.m_value1, named.m_value2, named.m_value3};
  named.ProcessResponseHeaderAsSent(sent);
  const Stringy* asSent[] = {&named.m_value1, &named.m_value2, &named.m_value3};
  for (int n = 0; n < 3; ++n) {
    Require(asSent[n]->GetLength() == lowered[n].GetLength());
    for (unsigned long i = 0; i < lowered[n].GetLength(); ++i) Require(Lower((*asSent[n])[i]) == lowered[n][i]);
  }
}

inline void Answer(const std::string& challenge, int status) {
  AuthenticationHandler authentication("ab", "cd", "user", "password", "proxy", 8080);
  char value[1024];
  char realm[1024];
  if (authentication.GetAuthorization(challenge.c_str(), "h", "/", value, sizeof value, realm, sizeof realm, true,
                                      status)) {
    Require(std::strncmp(value, "Basic ", 6) == 0);
    Require(std::strlen(realm) <= 1023);
  }
}

inline void FuzzOneReply(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  const std::size_t pieceSize = static_cast<std::size_t>(data[0]) + 1;
  const char* reply = reinterpret_cast<const char*>(data + 1);
  const std::size_t length = size - 1;

  ReplyHeaderScan scan;
  std::size_t body = 0;
  bool tooLarge = false;
  for (std::size_t at = 0; at < length; at += pieceSize) {
    const std::size_t count = length - at < pieceSize ? length - at : pieceSize;
    if (!scan.Complete()) {
      std::size_t consumed = 0;
      const ReplyHeaderScan::Step step = scan.Feed(reply + at, count, consumed);
      Require(consumed <= count);
      if (step == ReplyHeaderScan::Step::TooLarge) {
        tooLarge = true;
        break;
      }
      if (step == ReplyHeaderScan::Step::Complete) body += count - consumed;
    } else {
      const std::size_t skip = scan.SkipPendingLineFeed(reply + at, count);
      Require(skip <= 1);
      body += count - skip;
    }
  }
  Require(body <= length);
  if (tooLarge || !scan.Complete()) return;
  Require(scan.BlockLength() <= ReplyHeaderScan::cMaximumHeaderBytes);
  Require(scan.ServerChallenge().size() <= ReplyHeaderScan::cMaximumChallengeBytes);
  Require(scan.ProxyChallenge().size() <= ReplyHeaderScan::cMaximumChallengeBytes);
  for (std::size_t i = 0; i < scan.BlockLength(); ++i) Require(!(scan.Block()[i] >= 'A' && scan.Block()[i] <= 'Z'));
  ReadBlock(scan.Block(), std::strlen(scan.Block()));
  ReadAsSent(scan.Block(), scan.BlockAsSent());
  Answer(scan.ServerChallenge(), 401);
  Answer(scan.ProxyChallenge(), 407);
}

}  // namespace httpreplyfuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  httpreplyfuzz::FuzzOneReply(data, size);
  return 0;
}
