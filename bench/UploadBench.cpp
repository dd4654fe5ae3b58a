// A 100 MiB queued file uploaded by the upload worker beside curl
// --data-binary posting the same chunks (the 200-byte probe, then 128 KiB
// pieces, each to its own range URL), one curl process for the whole run.
// Both post to one loopback server in this program that reads each body and
// answers "x-kld-upload-result: Success=<last + 1>,0,0", so the worker goes
// on to its next chunk as it would against a relay. Ours: the worker's steps
// from the queue scan until the file has left the queue (each chunk read
// from the queued file into the chunk file, then posted). The peer's chunk
// files are cut beforehand, outside the timing. Printed last: ours / curl
// for the bytes per second.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "BenchSupport.h"
#include "FileLocation.h"
#include "StoragePath.h"
#include "UploadManager.h"

namespace {

// With the probe and chunk sizes below, 104857600 bytes go out as 801 posts: 200 bytes, 799 full
// chunks and a last one of 130872.
constexpr std::uint64_t kBytes = 100ULL << 20;
constexpr std::uint64_t kProbe = 200;
constexpr std::uint64_t kChunk = 131072;

std::string g_folder;
std::string g_name;  // the queued file's name: its SHA-1
std::string g_root;  // http://127.0.0.1:<port>
// Connection threads add to this while the benchmark thread reads it, so it must be atomic.
std::atomic<std::uint64_t> g_received{0};

// ---- the server ----

bool ReadLine(int fd, std::string& buffer, std::string& line) {
  // Returns one line without its CRLF. Bytes received beyond it stay in buffer, since they may be
  // later headers or the start of the body; false means the peer closed or the read failed.
  for (;;) {
    const std::size_t end = buffer.find("\r\n");
    if (end != std::string::npos) {
      line = buffer.substr(0, end);
      buffer.erase(0, end + 2);
      return true;
    }
    char piece[4096];
    const ssize_t n = ::recv(fd, piece, sizeof piece, 0);
    if (n <= 0) return false;
    buffer.append(piece, static_cast<std::size_t>(n));
  }
}

// Handles one connection, which may carry many requests in turn: request line, headers, body,
// reply. What is left in buffer after a body begins the next request.
void Serve(int fd) {
  std::string buffer;
  std::string line;
  while (ReadLine(fd, buffer, line)) {
    // The header loop reuses line, so the request line is copied before it is overwritten.
    const std::string target = line;
    std::uint64_t length = 0;
    bool close = false;
    bool expect = false;
    while (ReadLine(fd, buffer, line) && !line.empty()) {
      if (strncasecmp(line.c_str(), "Content-Length:", 15) == 0) length = std::strtoull(line.c_str() + 15, nullptr, 10);
      if (strncasecmp(line.c_str(), "Connection: close", 17) == 0) close = true;
      if (strncasecmp(line.c_str(), "Expect: 100-continue", 20) == 0) expect = true;
    }
    // A client that sent Expect may hold its body back until it sees this answer, so it must go
    // out before the body is read.
    if (expect) {
      const char* go = "HTTP/1.1 100 Continue\r\n\r\n";
      if (::send(fd, go, std::strlen(go), MSG_NOSIGNAL) < 0) break;
    }
    // Reading the headers may already have pulled in part of the body. If the 200-byte probe
    // arrived whole with its headers, taken is 200 at once and the loop below does not run.
    std::uint64_t taken = std::min<std::uint64_t>(buffer.size(), length);
    buffer.erase(0, static_cast<std::size_t>(taken));
    char piece[65536];
    while (taken < length) {
      // Asking for no more than the rest of the body leaves the next request's bytes in the
      // socket.
      const ssize_t n = ::recv(fd, piece, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof piece, length - taken)), 0);
      if (n <= 0) break;
      taken += static_cast<std::uint64_t>(n);
    }
    // Counted before the reply is sent, so a client that has its answer finds its bytes already in
    // the total.
    g_received += taken;
    // "range=<first>,<last>,<length>": the server now holds last + 1 bytes.
    long long held = 0;
    // For "range=200,131271,104857600" the first comma after the key leads to 131271, where atoll
    // stops at the next comma, and held becomes 131272.
    const std::size_t range = target.find("range=");
    if (range != std::string::npos) {
      const std::size_t comma = target.find(',', range);
      if (comma != std::string::npos) held = std::atoll(target.c_str() + comma + 1) + 1;
    }
    const std::string reply = "HTTP/1.1 200 OK\r\nx-kld-upload-result: Success=" + std::to_string(held) +
                              ",0,0\r\nContent-Length: 0\r\n\r\n";
    // MSG_NOSIGNAL turns a vanished client into an error return instead of a SIGPIPE that would
    // end the benchmark.
    if (::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) < 0 || close) break;
  }
  ::close(fd);
}

// Binds to port 0 so that the system picks a free port, then asks getsockname which one it was.
// Returns it in host byte order, or 0 on failure.
std::uint16_t StartServer() {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof where;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || ::listen(listener, 64) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&where), &length) != 0)
    return 0;
  // The socket already listens here, so clients may connect before this thread first accepts. Both
  // kinds of thread are detached and run until the process ends.
  std::thread([listener] {
    for (;;) {
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) std::thread(Serve, fd).detach();
    }
  }).detach();
  return ntohs(where.sin_port);
}

// ---- the clients ----

void Queue() { std::system(("cp '" + g_folder + "/master' '" + g_folder + "/buffer/sha1/" + g_name + "'").c_str()); }

// The worker's loop takes the file's absence from the queue folder as the sign that the upload is
// done.
bool Queued() {
  struct stat info;
  return ::lstat((g_folder + "/buffer/sha1/" + g_name).c_str(), &info) == 0;
}

void Worker(benchmark::State& state) {
  UploadManager worker("KLDClient", true, FileLocation((g_folder + "/chunk").c_str()));
  worker.SetBufferDirectory((g_folder + "/buffer").c_str());
  worker.SetRootURL(g_root.c_str());
  worker.SetChunkSize(kChunk);
  for (auto _ : state) {
    state.PauseTiming();
    Queue();
    const std::uint64_t before = g_received;
    state.ResumeTiming();
    worker.BuildFileList();
    // The cap on steps ends the run if the file never leaves the queue; the check below then
    // reports it.
    for (int step = 0; step < 10000 && Queued(); ++step) worker.DoWork();
    state.PauseTiming();
    // The byte count must match exactly, so a chunk sent twice fails the run just as a lost one
    // does.
    if (Queued() || g_received - before != kBytes) state.SkipWithError("the file did not go out whole");
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}

void Curl(benchmark::State& state) {
  // The -f option makes an HTTP error a failing exit status, which the loop checks, and --noproxy
  // keeps proxy settings in the environment away from the loopback server.
  const std::string command = "curl -s -f --noproxy '*' -K '" + g_folder + "/curl.conf'";
  for (auto _ : state) {
    state.PauseTiming();
    const std::uint64_t before = g_received;
    state.ResumeTiming();
    if (std::system(command.c_str()) != 0) state.SkipWithError("curl failed");
    state.PauseTiming();
    if (g_received - before != kBytes) state.SkipWithError("curl did not post every byte");
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}

// Real time is used because much of the work happens in another process or thread, which this
// thread's CPU time would miss. Iterations and UseRealTime also add the "/iterations:3/real_time"
// suffix that main must repeat.
BENCHMARK(Curl)->Name("Upload_100MiB/curl")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(Worker)->Name("Upload_100MiB/UploadManager")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The file, its name, the peer's chunk files and curl's configuration.
bool Prepare() {
  if (std::system(("mkdir -p '" + g_folder + "/buffer/sha1' '" + g_folder + "/chunks'").c_str()) != 0) return false;
  std::string content(kBytes, '\0');
  // The fixed seed gives the same content, and so the same SHA-1 name, on each run.
  std::mt19937_64 random(26);
  for (std::size_t i = 0; i + 8 <= content.size(); i += 8) {
    const std::uint64_t word = random();
    std::memcpy(&content[i], &word, 8);
  }
  // The temporary stream closes at the end of the statement, so the file is complete before
  // sha1sum reads it.
  std::ofstream(g_folder + "/master", std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
  FILE* sum = ::popen(("sha1sum '" + g_folder + "/master'").c_str(), "r");
  // sha1sum prints 40 hex digits first; the 41st byte stays 0 and ends the text.
  char digest[41] = {};
  if (!sum || std::fread(digest, 1, 40, sum) != 40) return false;
  ::pclose(sum);
  g_name = digest;
  std::ofstream config(g_folder + "/curl.conf");
  const std::string url = g_root + "/cgi-bin/rovuvever/postfile.exe?sha1=" + g_name + "&range=";
  std::uint64_t first = 0;
  for (int index = 0; first < kBytes; ++index) {
    // The first range is 0 to 199, the second 200 to 131271, and the min cuts the last one to the
    // 130872 bytes that remain.
    const std::uint64_t size = std::min<std::uint64_t>(first == 0 ? kProbe : kChunk, kBytes - first);
    const std::string chunk = g_folder + "/chunks/" + std::to_string(index);
    std::ofstream(chunk, std::ios::binary).write(content.data() + first, static_cast<std::streamsize>(size));
    // "next" starts a new request with fresh options. Without it curl would merge the data
    // entries, and this is also why the header and output lines are repeated below.
    if (index > 0) config << "next\n";
    config << "url = \"" << url << first << "," << first + size - 1 << "," << kBytes << "\"\n"
           << "data-binary = \"@" << chunk << "\"\n"
           << "header = \"Content-Type:\"\nheader = \"Expect:\"\noutput = \"/dev/null\"\n";
    first += size;
  }
  return static_cast<bool>(config);
}

}  // namespace

// The order matters: the URLs written by Prepare need the server's port, and the files need the
// scratch folder.
int main(int argc, char** argv) {
  bench::ScratchFolder scratch;
  if (!scratch.Made()) return 1;
  g_folder = scratch.Path();
  StoragePath::SetStorageLocation(FileLocation(g_folder.c_str()));
  const std::uint16_t port = StartServer();
  if (port == 0) return 1;
  g_root = "http://127.0.0.1:" + std::to_string(port);
  if (!Prepare()) {
    std::fprintf(stderr, "preparing the files failed\n");
    return 1;
  }
  return bench::RunAndCompare(argc, argv, bench::Figure::BytesPerSecond,
                              {{"Upload_100MiB/UploadManager/iterations:3/real_time",
                                "Upload_100MiB/curl/iterations:3/real_time"}});
}
