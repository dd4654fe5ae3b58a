// Throughput of the system's checksums beside the libraries a user would pick
// instead, on the same 1 MiB buffer in the same run: our CRC-32/BZIP2 beside
// zlib's crc32 (the reflected CRC-32: another polynomial order, the same
// amount of work), and Sha1Receiver beside OpenSSL's EVP SHA-1. Each run
// shows MB/s (10^6 bytes per second); the last lines give ours / peer.

#include "ChecksumReceiver.h"
#include "Sha1Receiver.h"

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

const std::vector<unsigned char>& Buffer() {
  static const std::vector<unsigned char> buffer = [] {
    std::vector<unsigned char> bytes(kBufferSize);
    std::mt19937 random(4711);
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(random());
    return bytes;
  }();
  return buffer;
}

void CountBytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kBufferSize));
}

void Crc32Bzip2(benchmark::State& state) {
  const std::vector<unsigned char>& buffer = Buffer();
  for (auto _ : state) {
    ChecksumReceiver crc;
    crc.Receive(ConstData(buffer.data(), buffer.size()));
    benchmark::DoNotOptimize(crc.GetSum());
  }
  CountBytes(state);
}

void ZlibCrc32(benchmark::State& state) {
  const std::vector<unsigned char>& buffer = Buffer();
  for (auto _ : state) {
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, buffer.data(), static_cast<uInt>(buffer.size()));
    benchmark::DoNotOptimize(crc);
  }
  CountBytes(state);
}

void Sha1ReceiverDigest(benchmark::State& state) {
  const std::vector<unsigned char>& buffer = Buffer();
  Sha1Receiver sha;
  for (auto _ : state) {
    sha.Start();
    sha.Receive(reinterpret_cast<const char*>(buffer.data()), buffer.size());
    sha.ReceiveEnd();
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
      break;
    }
    benchmark::DoNotOptimize(digest);
  }
  EVP_MD_CTX_free(context);
  CountBytes(state);
}

// Each peer runs just before ours, so that our row can show the ratio.
BENCHMARK(ZlibCrc32)->Name("CRC32/zlib_crc32");
BENCHMARK(Crc32Bzip2)->Name("CRC32_BZIP2/ChecksumReceiver");
BENCHMARK(OpenSslSha1)->Name("SHA1/OpenSSL_EVP");
BENCHMARK(Sha1ReceiverDigest)->Name("SHA1/Sha1Receiver");

struct Pair {
  const char* label;
  const char* ours;
  const char* peer;
};

const Pair kPairs[] = {
    {"CRC-32/BZIP2 ChecksumReceiver / zlib crc32", "CRC32_BZIP2/ChecksumReceiver", "CRC32/zlib_crc32"},
    {"Sha1Receiver / OpenSSL EVP SHA-1", "SHA1/Sha1Receiver", "SHA1/OpenSSL_EVP"},
};

double MegabytesPerSecond(const benchmark::BenchmarkReporter::Run& run) {
  auto counter = run.counters.find("bytes_per_second");
  return counter == run.counters.end() ? 0 : counter->second.value / 1e6;
}

// One row per run with its MB/s and, on our rows, the ratio to the peer's
// row of the same run; then the ratios once more on one summary line.
class RatioReporter : public benchmark::ConsoleReporter {
public:
  RatioReporter() : ConsoleReporter(OO_None) {}

  void PrintRatios() const {
    std::string summary;
    for (const Pair& pair : kPairs) {
      double ratio = Ratio(pair);
      if (ratio <= 0) continue;
      char part[96];
      std::snprintf(part, sizeof part, "%s%s %.2f", summary.empty() ? "" : "; ", pair.label, ratio);
      summary += part;
    }
    if (!summary.empty()) std::printf("ratios (ours / peer, MB/s on the same 1 MiB buffer): %s\n", summary.c_str());
    std::fflush(stdout);
  }

protected:
  void PrintHeader(const Run&) override {
    std::printf("%-30s %14s %11s %10s  %s\n", "Benchmark", "Time", "Iterations", "MB/s", "ours / peer");
    std::printf("%s\n", std::string(86, '-').c_str());
  }

  void PrintRunData(const Run& run) override {
    const std::string name = run.benchmark_name();
    if (run.error_occurred) {
      std::printf("%-30s ERROR: %s\n", name.c_str(), run.error_message.c_str());
      return;
    }
    double rate = MegabytesPerSecond(run);
    if (run.run_type == Run::RT_Iteration) m_megabytesPerSecond[run.run_name.function_name] = rate;
    std::string ratio;
    for (const Pair& pair : kPairs) {
      if (run.run_type != Run::RT_Iteration || run.run_name.function_name != pair.ours) continue;
      char text[64];
      std::snprintf(text, sizeof text, "%.2f (vs %s)", Ratio(pair), pair.peer);
      ratio = text;
    }
    std::printf("%-30s %11.0f %s %11lld %10.0f  %s\n", name.c_str(), run.GetAdjustedRealTime(),
                benchmark::GetTimeUnitString(run.time_unit), static_cast<long long>(run.iterations), rate,
                ratio.c_str());
  }

private:
  double Ratio(const Pair& pair) const {
    auto ours = m_megabytesPerSecond.find(pair.ours);
    auto peer = m_megabytesPerSecond.find(pair.peer);
    if (ours == m_megabytesPerSecond.end() || peer == m_megabytesPerSecond.end() || peer->second <= 0) return 0;
    return ours->second / peer->second;
  }

  std::map<std::string, double> m_megabytesPerSecond;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
