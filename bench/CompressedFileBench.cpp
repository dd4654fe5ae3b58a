// Reading speed of the compressed file reader beside raw zlib on the same
// file in the same run.
//
// The file holds 64 MB of content shaped like the agent's large files (text
// lines with numbers and paths, some binary runs), written once by
// CompressedFileWriter into the program's scratch folder and removed when
// the program ends. Ours: ReadCompressedFile into a receiver that drops the
// bytes (file reads, inflate, the CRC of the content, 2048-byte chunks). The
// peer: the file read with read() in 32 KiB pieces and its body inflated by
// direct zlib calls into a 32 KiB buffer, with no CRC. Both are timed on the
// wall clock with the file in the page cache. MB/s is 10^6 content bytes
// per second; the last line gives ours / zlib.

#include "CompressedFileWriter.h"
#include "FileHandle.h"
#include "FileLocation.h"
#include "ReadCompressedFile.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::uint64_t kContentBytes = 64 * 1000 * 1000;

struct CompressedFile {
  std::string path;
  std::uint64_t contentBytes = 0;
  std::uint64_t fileBytes = 0;
};

CompressedFile& File() {
  static CompressedFile file;
  return file;
}

bool MakeCompressedFile(const std::string& path) {
  CompressedFile& file = File();
  file.path = path;
  try {
    FileWritingPath out(MakeFileLocation(path.c_str()), FileWritingPath::OpenNewFileOrAsNewFile(),
                        AdviceFileTypes::Text());
    CompressedFileWriter writer(out);
    std::mt19937 random(2024);
    std::string block;
    while (file.contentBytes < kContentBytes) {
      block.clear();
      for (int line = 0; line < 200; ++line) {
        block += "file \"/opt/app/lib/module" + std::to_string(random() % 5000) + ".so\" size " +
                 std::to_string(random()) + " sha1 ";
        for (int i = 0; i < 20; ++i) block += "0123456789abcdef"[random() % 16];
        block += "\r\n";
      }
      for (int i = 0; i < 512; ++i) block += static_cast<char>(random());
      writer << ConstData(block.data(), block.size());
      file.contentBytes += block.size();
    }
    writer.End();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "writing %s failed: %s\n", path.c_str(), e.what());
    return false;
  }
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (!in) return false;
  std::fseek(in, 0, SEEK_END);
  file.fileBytes = static_cast<std::uint64_t>(std::ftell(in));
  std::fclose(in);
  return true;
}

class DroppingReceiver : public DataReceiver {
public:
  void Receive(ConstData bytes) override { m_bytes += bytes.Length(); }
  std::uint64_t m_bytes = 0;
};

void CountBytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(File().contentBytes));
}

void OurReader(benchmark::State& state) {
  const FileLocation location = MakeFileLocation(File().path.c_str());
  for (auto _ : state) {
    DroppingReceiver receiver;
    ReadCompressedFile(location, receiver);
    if (receiver.m_bytes != File().contentBytes) {
      state.SkipWithError("wrong content length");
      return;
    }
  }
  CountBytes(state);
}

// The whole body through one inflate stream; the content length, or -1.
long long InflateFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  std::vector<unsigned char> input(32768);
  std::vector<unsigned char> output(32768);
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) {
    ::close(fd);
    return -1;
  }
  long long content = 0;
  std::size_t skip = 12;  // the header
  int result = Z_OK;
  while (result != Z_STREAM_END) {
    const ssize_t got = ::read(fd, input.data(), input.size());
    if (got <= 0) break;
    std::size_t offset = 0;
    if (skip > 0) {
      offset = std::min<std::size_t>(skip, static_cast<std::size_t>(got));
      skip -= offset;
    }
    stream.next_in = input.data() + offset;
    stream.avail_in = static_cast<uInt>(static_cast<std::size_t>(got) - offset);
    while (stream.avail_in > 0 && result != Z_STREAM_END) {
      stream.next_out = output.data();
      stream.avail_out = static_cast<uInt>(output.size());
      result = inflate(&stream, Z_NO_FLUSH);
      if (result != Z_OK && result != Z_STREAM_END) break;
      content += static_cast<long long>(output.size() - stream.avail_out);
    }
    if (result != Z_OK && result != Z_STREAM_END) break;
  }
  inflateEnd(&stream);
  ::close(fd);
  return result == Z_STREAM_END ? content : -1;
}

void ZlibInflate(benchmark::State& state) {
  for (auto _ : state) {
    const long long content = InflateFile(File().path);
    if (content != static_cast<long long>(File().contentBytes)) {
      state.SkipWithError("inflate failed");
      return;
    }
  }
  CountBytes(state);
}

BENCHMARK(ZlibInflate)->Name("Inflate/zlib")->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(OurReader)->Name("Inflate/ReadCompressedFile")->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  bench::ScratchFolder scratch;
  if (!scratch.Made() || !MakeCompressedFile(scratch.Path() + "/content.sc")) {
    std::fprintf(stderr, "could not write the compressed file\n");
    return 1;
  }
  std::printf("compressed file: %llu content bytes in %llu file bytes\n",
              static_cast<unsigned long long>(File().contentBytes), static_cast<unsigned long long>(File().fileBytes));
  return bench::RunAndCompare(argc, argv, bench::Figure::BytesPerSecond,
                              {{"Inflate/ReadCompressedFile/iterations:5/real_time",
                                "Inflate/zlib/iterations:5/real_time"}});
}
