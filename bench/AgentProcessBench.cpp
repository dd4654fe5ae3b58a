// KLDClient as a process, on storage laid out by the test fixture
// (agent/frame/test/AgentFixture.py: a PKI, a signed masthead, the
// stand-in engine, a relay that registers it), each figure beside a peer
// measured in the same run:
//
// - Idle: for KLD_IDLE_SECONDS (default 60; 600 for the ten minutes a user
//   would leave it) of an agent in its service loop with debug detail 0,
//   on an empty action site (/0) and on the demonstration site of
//   scripts/run after its first report (/1, agent/frame/test/
//   DemoSite.py), its VmRSS, VmHWM and utime+stime beside those of a
//   `sleep` process over the same window, as ratios; its CPU share beside
//   the share the CPU budget's low-priority duty cycle allows (10 ms of
//   work to 480 ms of sleep); and the client-log lines it wrote meanwhile.
// - A command datagram to its client-log line: the time from sendto on
//   127.0.0.1 to the line "Gather command received" in the client log,
//   beside a plain receiver thread that appends a line per datagram.
// - SIGTERM to exit: from kill to waitpid of an agent in its loop, beside
//   the same of a `sleep` process.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

pid_t Spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& extraEnvironment) {
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) environment.emplace_back(*e);
  environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int WaitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) == -1 && errno == EINTR) {
  }
  return status;
}

// Whether a socket of the process is bound to the UDP port (its listener is
// up: the last step before the loop).
bool ListensOn(unsigned port) {
  char wanted[16];
  std::snprintf(wanted, sizeof wanted, ":%04X ", port);
  const std::string table = Read("/proc/net/udp");
  return table.find(std::string("0100007F") + wanted) != std::string::npos ||
         table.find(std::string("00000000") + wanted) != std::string::npos;
}

struct ProcessFigures {
  double rssKiB = 0;
  double hwmKiB = 0;
  double cpuSeconds = 0;
};

ProcessFigures Figures(pid_t pid) {
  ProcessFigures figures;
  const std::string status = Read("/proc/" + std::to_string(pid) + "/status");
  auto field = [&status](const char* name) {
    const std::size_t at = status.find(name);
    return at == std::string::npos ? 0.0 : std::strtod(status.c_str() + at + std::strlen(name), nullptr);
  };
  figures.rssKiB = field("VmRSS:");
  figures.hwmKiB = field("VmHWM:");
  const std::string stat = Read("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  if (close != std::string::npos) {
    std::istringstream fields(stat.substr(close + 2));
    std::string value;
    unsigned long long utime = 0, stime = 0;
    for (int index = 3; fields >> value; ++index) {
      if (index == 14) utime = std::strtoull(value.c_str(), nullptr, 10);
      if (index == 15) {
        stime = std::strtoull(value.c_str(), nullptr, 10);
        break;
      }
    }
    figures.cpuSeconds = static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }
  return figures;
}

void SendDatagram(unsigned port, std::uint32_t sequence, std::uint32_t id) {
  unsigned char datagram[21];
  std::memcpy(datagram, "KLD10", 5);
  const std::uint32_t words[3] = {htonl(sequence), htonl(id), 0};
  std::memcpy(datagram + 5, words, 12);
  std::memcpy(datagram + 17, "DONE", 4);
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::sendto(s, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  ::close(s);
}

// One laid-out storage and an agent started on it: an empty action site,
// or the demonstration site (then ready once its first report is posted).
class Agent {
public:
  explicit Agent(const char* detail, bool demonstration = false) {
    const std::string command = std::string("python3 '") + (demonstration ? DEMO_SITE_PY : AGENT_FIXTURE_PY) +
                                "' layout '" + m_folder.Path() + "/a' '" KLD_ENGINE_PATH "' " + detail;
    FILE* out = ::popen(command.c_str(), "r");
    char line[4096];
    std::vector<std::string> lines;
    // Four lines; the fixture then stays, serving the registrations.
    while (out && lines.size() < 4 && std::fgets(line, sizeof line, out)) {
      lines.emplace_back(line);
      if (!lines.back().empty() && lines.back().back() == '\n') lines.back().pop_back();
    }
    // The fixture keeps serving registrations until it gets SIGTERM.
    m_fixture = out;
    if (lines.size() < 4) return;
    m_fixturePid = static_cast<pid_t>(std::stol(lines[3]));
    m_port = static_cast<unsigned>(std::stoul(lines[2]));
    m_logFolder = m_folder.Path() + "/a/root/__KLDData/__Global/Logs";
    m_pid = Spawn({KLDCLIENT_PATH, "-noservice"},
                  {"KLDClientConfigPath=" + lines[0], "KLDClientActionMastheadPath=" + lines[1]});
    while (m_pid > 0 && !ListensOn(m_port)) {
      if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
        m_pid = -1;
        break;
      }
      ::usleep(10000);
    }
    // The registration reopens the listener: ready once a probe command
    // reaches the client log.
    bool ready = false;
    for (int probe = 0; m_pid > 0 && probe < 120 && !ready; ++probe) {
      SendDatagram(m_port, static_cast<std::uint32_t>(::getpid()) << 16 | static_cast<std::uint32_t>(probe), 1);
      ::usleep(500000);
      ready = ClientLog().find("Gather command received") != std::string::npos;
    }
    for (int wait = 0; ready && demonstration && wait < 1200; ++wait) {
      if (ClientLog().find("Report posted successfully.") != std::string::npos) return;
      ::usleep(100000);
    }
    if (ready && !demonstration) return;
    if (m_pid > 0) {
      ::kill(m_pid, SIGKILL);
      WaitFor(m_pid);
      m_pid = -1;
    }
  }
  ~Agent() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGKILL);
      WaitFor(m_pid);
    }
    if (m_fixturePid > 0) ::kill(m_fixturePid, SIGTERM);
    if (m_fixture) ::pclose(m_fixture);
  }
  bool Running() const { return m_pid > 0; }
  pid_t Pid() const { return m_pid; }
  unsigned Port() const { return m_port; }
  std::string ClientLog() const { return Read(m_logFolder + "/" + TodayLogName()); }
  // Waits for the exit; the status.
  int Stop() {
    ::kill(m_pid, SIGTERM);
    const int status = WaitFor(m_pid);
    m_pid = -1;
    return status;
  }

private:
  static std::string TodayLogName() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char name[32];
    std::strftime(name, sizeof name, "%Y%m%d.log", &local);
    return name;
  }

  bench::ScratchFolder m_folder;
  FILE* m_fixture = nullptr;
  pid_t m_fixturePid = -1;
  pid_t m_pid = -1;
  unsigned m_port = 0;
  std::string m_logFolder;
};

int Occurrences(const std::string& text, const std::string& part) {
  int count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}


void BM_IdleAgentBesideSleep(benchmark::State& state) {
  const char* configured = std::getenv("KLD_IDLE_SECONDS");
  const double seconds = configured ? std::strtod(configured, nullptr) : 60.0;
  for (auto _ : state) {
    Agent agent("0", state.range(0) != 0);
    if (!agent.Running()) {
      state.SkipWithError("the agent did not reach its loop");
      return;
    }
    // The window opens once the start-up's entries (and the answers to the
    // readiness probes) are written: the client log still for 2 s.
    std::string settled = agent.ClientLog();
    for (int still = 0, tries = 0; still < 20 && tries < 600; ++tries) {
      ::usleep(100000);
      const std::string now = agent.ClientLog();
      still = now == settled ? still + 1 : 0;
      settled = now;
    }
    const pid_t sleeper = Spawn({"sleep", "100000"}, {});
    ::usleep(200000);
    const ProcessFigures agentStart = Figures(agent.Pid());
    const ProcessFigures sleepStart = Figures(sleeper);
    const int linesBefore = Occurrences(agent.ClientLog(), "\n");
    const Clock::time_point start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const ProcessFigures agentEnd = Figures(agent.Pid());
    const ProcessFigures sleepEnd = Figures(sleeper);
    ::kill(sleeper, SIGKILL);
    WaitFor(sleeper);
    const double agentCpu = agentEnd.cpuSeconds - agentStart.cpuSeconds;
    // A process that never runs shows 0 ticks: the ratio takes one tick.
    const double tick = 1.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
    const double sleepCpu = std::max(sleepEnd.cpuSeconds - sleepStart.cpuSeconds, tick);
    state.counters["agent_VmRSS_KiB"] = agentEnd.rssKiB;
    state.counters["sleep_VmRSS_KiB"] = sleepEnd.rssKiB;
    state.counters["VmRSS_ratio"] = agentEnd.rssKiB / sleepEnd.rssKiB;
    state.counters["VmHWM_ratio"] = agentEnd.hwmKiB / sleepEnd.hwmKiB;
    state.counters["agent_cpu_s"] = agentCpu;
    state.counters["cpu_ratio_vs_sleep(min 1 tick)"] = agentCpu / sleepCpu;
    const double share = 100.0 * agentCpu / wall;
    const double budget = 100.0 * 10.0 / (10.0 + 480.0);
    state.counters["agent_cpu_%"] = share;
    state.counters["cpu_%_over_budget_duty_%"] = share / budget;
    state.counters["client_log_lines"] = Occurrences(agent.ClientLog(), "\n") - linesBefore;
  }
}
BENCHMARK(BM_IdleAgentBesideSleep)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

void BM_DatagramToClientLog_Agent(benchmark::State& state) {
  Agent agent("0");
  if (!agent.Running()) {
    state.SkipWithError("the agent did not reach its loop");
    return;
  }
  std::uint32_t sequence = static_cast<std::uint32_t>(::getpid()) << 8 | 0x80000000u;
  int seen = Occurrences(agent.ClientLog(), "Gather command received");
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    SendDatagram(agent.Port(), ++sequence, 1);
    while (Occurrences(agent.ClientLog(), "Gather command received") == seen) std::this_thread::yield();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    ++seen;
  }
}
BENCHMARK(BM_DatagramToClientLog_Agent)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);

// The least a receiver can do: recvfrom, then append a line to a file.
void BM_DatagramToClientLog_PlainReceiver(benchmark::State& state) {
  bench::ScratchFolder folder;
  const std::string path = folder.Path() + "/log";
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at);
  socklen_t length = sizeof at;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&at), &length);
  const unsigned port = ntohs(at.sin_port);
  std::thread receiver([s, path] {
    unsigned char bytes[64];
    for (;;) {
      const ssize_t got = ::recv(s, bytes, sizeof bytes, 0);
      if (got <= 0 || bytes[0] == 'Q') break;
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      const char line[] = "   Gather command received\n";
      if (::write(fd, line, sizeof line - 1) < 0) break;
      ::close(fd);
    }
  });
  int seen = 0;
  std::uint32_t sequence = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    SendDatagram(port, ++sequence, 1);
    while (Occurrences(Read(path), "Gather command received") == seen) std::this_thread::yield();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    ++seen;
  }
  const char quit = 'Q';
  ::sendto(s, &quit, 1, 0, reinterpret_cast<sockaddr*>(&at), sizeof at);
  receiver.join();
  ::close(s);
}
BENCHMARK(BM_DatagramToClientLog_PlainReceiver)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);

void BM_SigtermToExit_Agent(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Agent agent("0");
    if (!agent.Running()) {
      state.SkipWithError("the agent did not reach its loop");
      return;
    }
    const Clock::time_point start = Clock::now();
    agent.Stop();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SigtermToExit_Agent)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_SigtermToExit_Sleep(benchmark::State& state) {
  for (auto _ : state) {
    const pid_t sleeper = Spawn({"sleep", "100000"}, {});
    ::usleep(50000);
    const Clock::time_point start = Clock::now();
    ::kill(sleeper, SIGTERM);
    WaitFor(sleeper);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
}
BENCHMARK(BM_SigtermToExit_Sleep)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return bench::RunAndCompare(argc, argv, bench::Figure::RealTime,
                              {{"BM_DatagramToClientLog_Agent/iterations:50/manual_time",
                                "BM_DatagramToClientLog_PlainReceiver/iterations:50/manual_time"},
                               {"BM_SigtermToExit_Agent/iterations:5/manual_time",
                                "BM_SigtermToExit_Sleep/iterations:5/manual_time"}});
}
