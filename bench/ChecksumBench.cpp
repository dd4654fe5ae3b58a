// Throughput of the system's checksums beside the libraries a user would pick
// instead, on the same 1 MiB buffer in the same run: our CRC-32/BZIP2 beside
// zlib's crc32 (the reflected CRC-32: another polynomial order, the same
// amount of work), and Sha1Receiver beside OpenSSL's EVP SHA-1. Each run
// shows MB/s (10^6 bytes per second); the last lines give ours / peer.

#include "ChecksumReceiver.h"
#include "Sha1Receiver.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kBufferSize = 1024 * 1024;

// The fixed seed gives the same bytes in every run. The benchmarks call this before their loops,
// so the filling is not timed.
const std::vector<unsigned char>& Buffer() {
  static const std::vector<unsigned char> buffer = [] {
    std::vector<unsigned char> bytes(kBufferSize);
    std::mt19937 random(4711);
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(random());
    return bytes;
  }();
  return buffer;
}

// Call it after the loop, when iterations() holds the full count. It sets the bytes_per_second
// counter from which the ratios are taken; without it a benchmark would have no figure to compare.
void CountBytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kBufferSize));
}

void Crc32Bzip2(benchmark::State& state) {
  const std::vector<unsigned char>& buffer = Buffer();
  for (auto _ : state) {
    // A new receiver for each round starts the sum afresh, so its construction is part of the
    // measured time.
    ChecksumReceiver crc;
    crc.Receive(ConstData(buffer.data(), buffer.size()));
    benchmark::DoNotOptimize(crc.GetSum());
  }
  CountBytes(state);
}

void ZlibCrc32(benchmark::State& state) {
  const std::vector<unsigned char>& buffer = Buffer();
  for (auto _ : state) {
    // With a null buffer zlib's crc32 returns the starting value, which the next call then carries
    // on from.
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, buffer.data(), static_cast<uInt>(buffer.size()));
    benchmark::DoNotOptimize(crc);
  }
  CountBytes(state);
}

void Sha1ReceiverDigest(benchmark::State& state) {
  const std::vector<unsigned char>& buffer = Buffer();
  // One receiver serves all rounds, and Start begins each digest anew, much as OpenSslSha1 reuses
  // its context.
  Sha1Receiver sha;
  for (auto _ : state) {
    sha.Start();
    sha.Receive(reinterpret_cast<const char*>(buffer.data()), buffer.size());
    sha.ReceiveEnd();
    // No result is taken inside the loop, so this makes the compiler treat memory as observed and
    // keep the writes of each round. The digest is fetched once, after the last round.
    benchmark::ClobberMemory();
  }
  Sha1Value value;
  sha.GetSha1Value(value);
  benchmark::DoNotOptimize(value);
  CountBytes(state);
}

void OpenSslSha1(benchmark::State& state) {
  const std::vector<unsigned char>& buffer = Buffer();
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (context == nullptr) {
    state.SkipWithError("EVP_MD_CTX_new failed");
    return;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  for (auto _ : state) {
    if (EVP_DigestInit_ex(context, EVP_sha1(), nullptr) != 1 ||
        EVP_DigestUpdate(context, buffer.data(), buffer.size()) != 1 ||
        EVP_DigestFinal_ex(context, digest, &length) != 1) {
      state.SkipWithError("EVP SHA-1 failed");
      // Leaves the loop rather than the function, so that the context is still freed.
      // RatioReporter drops a run marked with an error, so the byte count set afterwards does no
      // harm.
      break;
    }
    benchmark::DoNotOptimize(digest);
  }
  EVP_MD_CTX_free(context);
  CountBytes(state);
}

BENCHMARK(ZlibCrc32)->Name("CRC32/zlib_crc32");
BENCHMARK(Crc32Bzip2)->Name("CRC32_BZIP2/ChecksumReceiver");
BENCHMARK(OpenSslSha1)->Name("SHA1/OpenSSL_EVP");
BENCHMARK(Sha1ReceiverDigest)->Name("SHA1/Sha1Receiver");

}  // namespace

int main(int argc, char** argv) {
  // These strings must equal the names registered above. A name that matches no run gives no
  // ratio, and its line is left out without a message.
  return bench::RunAndCompare(argc, argv, bench::Figure::BytesPerSecond,
                              {{"CRC32_BZIP2/ChecksumReceiver", "CRC32/zlib_crc32"},
                               {"SHA1/Sha1Receiver", "SHA1/OpenSSL_EVP"}});
}
