// The command listener under junk. A sender thread floods a loopback port
// with junk datagrams at a given rate while it sends a valid command every
// 10 ms (100 a second); the reader looks at the port as the agent's main
// thread does: a look every 200 ms (a sleeping agent), or one look after
// another (an evaluation's interrupter checks), and takes what the look
// found. Each row gives the junk and the commands sent per second, the
// commands taken per second (items_per_second) and the datagrams the kernel
// dropped because the socket's queue was full. While the reader empties the
// queue at every look, every command is taken; the queue (256 small
// datagrams) limits a 200 ms cadence above about 1,300 junk datagrams a
// second, and reading itself limits the continuous looks only when several
// senders flood the port flat out (the top rows: four of them). There a look
// of the listener stops after a few thousand datagrams, the peer's goes on
// while the flood lasts.
//
// The peer is the plainest reader of the same socket at the same cadence:
// recvfrom until nothing is left at each look, a command being any
// datagram of a command's length, magic and end marker. The ratio (ours over
// the peer's commands taken per second) is near 1 when the listener's own
// work (the forms, the duplicate window, holding and taking) costs nothing
// beside the reading.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "TVListener.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kRun = std::chrono::seconds(2);
constexpr auto kCommandEvery = std::chrono::milliseconds(10);
// The junk rate of the top rows: senders as fast as they can, several of
// them, so that the reader's one thread may fall behind.
constexpr std::int64_t kFlat = -1;
constexpr int kFlatSenders = 4;

std::uint16_t BoundPort(int socket) {
  sockaddr_in where{};
  socklen_t length = sizeof where;
  ::getsockname(socket, reinterpret_cast<sockaddr*>(&where), &length);
  return ntohs(where.sin_port);
}

// A loopback UDP port free a moment ago.
std::uint16_t FreeUdpPort() {
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&where), sizeof where);
  const std::uint16_t port = BoundPort(s);
  ::close(s);
  return port;
}

// The "drops" column of /proc/net/udp for the local port.
std::uint64_t KernelDrops(std::uint16_t port) {
  std::ifstream table("/proc/net/udp");
  char wanted[16];
  std::snprintf(wanted, sizeof wanted, ":%04X", port);
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string slot, local, last;
    fields >> slot >> local;
    if (local.size() < 5 || local.compare(local.size() - 5, 5, wanted) != 0) continue;
    for (std::string field; fields >> field;) last = field;
    return std::stoull(last);
  }
  return 0;
}

std::string Word(std::uint32_t value) {
  const std::uint32_t big = htonl(value);
  return std::string(reinterpret_cast<const char*>(&big), 4);
}

std::string Command(std::uint32_t sequence) { return "KLD11" + Word(sequence) + Word(9) + Word(1) + Word(2) + "DONE"; }

struct Sent {
  std::uint64_t junk = 0;
  std::uint64_t commands = 0;
};

// Sends to the port until told to stop: junk at the rate (kFlat: flat out),
// and, when asked to, a command every kCommandEvery.
void Send(std::uint16_t port, std::int64_t junkPerSecond, bool commands, const std::atomic<bool>& stop, Sent& sent) {
  static std::atomic<std::uint32_t> sequence{1};
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const auto send = [&](const std::string& bytes) {
    return ::sendto(s, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) > 0;
  };
  const std::string junk(40, 'j');
  const Clock::time_point start = Clock::now();
  Clock::time_point nextCommand = start;
  while (!stop.load(std::memory_order_relaxed)) {
    const Clock::time_point now = Clock::now();
    if (commands && now >= nextCommand) {
      if (send(Command(sequence++))) ++sent.commands;
      nextCommand += kCommandEvery;
    }
    const double elapsed = std::chrono::duration<double>(now - start).count();
    const bool due = junkPerSecond == kFlat ||
                     (junkPerSecond != 0 && static_cast<double>(sent.junk) < elapsed * static_cast<double>(junkPerSecond));
    if (due) {
      if (send(junk)) ++sent.junk;
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  ::close(s);
}

// One run: the reader's look (which returns the commands it took) at the
// cadence, for kRun, beside the sender.
template <class Look>
void Run(benchmark::State& state, std::uint16_t port, Look look) {
  const std::int64_t junkPerSecond = state.range(0);
  const auto cadence = std::chrono::milliseconds(state.range(1));
  std::uint64_t taken = 0;
  Sent sent;
  std::uint64_t drops = 0;
  double seconds = 0;
  for (auto _ : state) {
    const std::uint64_t dropsBefore = KernelDrops(port);
    std::atomic<bool> stop{false};
    const int senders = junkPerSecond == kFlat ? kFlatSenders : 1;
    std::vector<Sent> counts(static_cast<std::size_t>(senders));
    std::vector<std::thread> threads;
    for (int i = 0; i < senders; ++i)
      threads.emplace_back(Send, port, junkPerSecond, i == 0, std::cref(stop), std::ref(counts[static_cast<std::size_t>(i)]));
    const Clock::time_point start = Clock::now();
    while (Clock::now() - start < kRun) {
      taken += look();
      if (cadence.count() != 0) std::this_thread::sleep_for(cadence);
    }
    stop = true;
    for (std::thread& thread : threads) thread.join();
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    // What came since the last look is read as the next look would.
    taken += look();
    drops += KernelDrops(port) - dropsBefore;
    for (const Sent& count : counts) {
      sent.junk += count.junk;
      sent.commands += count.commands;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(taken));
  state.counters["junk_per_s"] = static_cast<double>(sent.junk) / seconds;
  state.counters["sent_cmds_per_s"] = static_cast<double>(sent.commands) / seconds;
  state.counters["kernel_drops"] = static_cast<double>(drops);
}

void Listener(benchmark::State& state) {
  TVListener& listener = TVListener::The();
  std::uint16_t port = 0;
  for (int attempt = 0; attempt < 10 && port == 0; ++attempt) {
    const std::uint16_t candidate = FreeUdpPort();
    if (listener.ListenTo(candidate, INADDR_LOOPBACK)) port = candidate;
  }
  if (port == 0) {
    state.SkipWithError("no listener");
    return;
  }
  Run(state, port, [&listener] {
    std::uint64_t taken = 0;
    ControlCommand command;
    if (listener.GetPendingMessage(nullptr))
      while (listener.GetPendingMessage(&command)) ++taken;
    return taken;
  });
  listener.Shutdown();
}

void PlainReader(benchmark::State& state) {
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(s, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
    state.SkipWithError("no socket");
    return;
  }
  Run(state, BoundPort(s), [s] {
    std::uint64_t taken = 0;
    unsigned char bytes[128];
    for (;;) {
      const ssize_t got = ::recv(s, bytes, sizeof bytes, 0);
      if (got < 0) break;
      if (got == 25 && std::memcmp(bytes, "KLD11", 5) == 0 && std::memcmp(bytes + 21, "DONE", 4) == 0) ++taken;
    }
    return taken;
  });
  ::close(s);
}

const std::int64_t kRates[] = {0, 100, 1000, 10000, 100000, kFlat};

// Junk per second, then the look's cadence in milliseconds (0: one look
// after another).
void Rows(benchmark::internal::Benchmark* b) {
  for (std::int64_t cadence : {200, 0})
    for (std::int64_t rate : kRates) b->Args({rate, cadence});
}

}  // namespace

BENCHMARK(Listener)->Name("Listener")->Apply(Rows)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(PlainReader)->Name("PlainReader")->Apply(Rows)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  std::vector<bench::Comparison> comparisons;
  for (const char* cadence : {"200", "0"})
    for (std::int64_t rate : kRates) {
      const std::string args = "/" + std::to_string(rate) + "/" + cadence + "/iterations:1/real_time";
      comparisons.push_back({"Listener" + args, "PlainReader" + args});
    }
  return bench::RunAndCompare(argc, argv, bench::Figure::ItemsPerSecond, comparisons);
}
