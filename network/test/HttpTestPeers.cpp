/*
 * Starts and stops the servers that the HTTP client tests talk to, and computes the digests that
 * their downloads are judged by. ChildProcess does the fork, exec and reaping for the three
 * servers. The scripted server picks its own port and prints it, while nginx and tinyproxy are
 * given one by StartOnFreePort, which writes a new configuration for each try and waits for the
 * listener. A port of 0 stands for failure throughout, and it is what the Ok() methods test. The
 * plan functions build the JSON text that the scripted server reads from its folder.
 */
#include "HttpTestPeers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "TestRelay.h"
#include "TestSupport.h"

namespace httptest {

// A process started earlier must have been stopped first, because m_pid and m_output are
// overwritten here without a look at their old values.
bool ChildProcess::Start(const std::vector<std::string>& arguments, const std::string& errorLog) {
  int pipeEnds[2];
  // Close-on-exec keeps both pipe ends out of other programs the test runs; a stray copy of the
  // write end would hide the end of output from ReadLine. dup2 clears the flag on the copy, so the
  // child's own standard output survives execv.
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return false;
  std::vector<char*> argv;
  // Built before the fork, so that the child allocates nothing: in a process with several threads,
  // another one may hold the allocator's lock at that moment. The pointers stay valid because
  // arguments outlives the call.
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    return false;
  }
  if (pid == 0) {
    ::dup2(pipeEnds[1], 1);
    // Truncated at each start, so after several tries the log holds only the last one. If it
    // cannot be opened, the child keeps the test's own standard error.
    const int error = ::open(errorLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (error >= 0) ::dup2(error, 2);
    const int input = ::open("/dev/null", O_RDONLY);
    if (input >= 0) ::dup2(input, 0);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(pipeEnds[1]);
  m_pid = pid;
  m_output = pipeEnds[0];
  // True means that the fork succeeded. A failed execv ends the child with 127, which the caller
  // notices as an end of output or as a listener that never appears.
  return true;
}

// Reads one byte at a time so that nothing after the LF is taken from the pipe; a following line
// is still there for the next call.
std::string ChildProcess::ReadLine(int timeoutMs) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (m_output >= 0) {
    // The deadline covers the whole line, so a child that trickles bytes cannot extend the wait.
    // Each poll gets only the time still left.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return "";
    pollfd wait{m_output, POLLIN, 0};
    if (::poll(&wait, 1, static_cast<int>(left.count())) <= 0) return "";
    char c;
    // At the end of output a line without its LF is dropped, not returned in part.
    if (::read(m_output, &c, 1) != 1) return "";
    if (c == '\n') return line;
    line += c;
  }
  return line;
}

// May be called repeatedly: both members go back to -1, so the destructor does nothing more after
// an explicit Stop.
void ChildProcess::Stop() {
  if (m_pid > 0) {
    ::kill(m_pid, SIGTERM);
    int status;
    // Up to 300 looks 10 ms apart give the child about 3 seconds to end by itself before SIGKILL.
    for (int i = 0; i < 300; ++i) {
      if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (m_pid > 0) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, &status, 0);
      m_pid = -1;
    }
  }
  // Closed only after the child is gone, so that its last output does not run into a broken pipe.
  if (m_output >= 0) ::close(m_output);
  m_output = -1;
}

std::uint16_t FreePort(const char* address) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return 0;
  // The port stays 0 from the initialisation, which asks the kernel to choose one; getsockname
  // then tells which. The socket is closed on return, so another process can take the port before
  // the caller uses it.
  sockaddr_in where{};
  where.sin_family = AF_INET;
  ::inet_pton(AF_INET, address, &where.sin_addr);
  std::uint16_t port = 0;
  socklen_t length = sizeof where;
  if (::bind(s, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&where), &length) == 0)
    port = ntohs(where.sin_port);
  ::close(s);
  return port;
}

bool WaitForListener(const char* address, std::uint16_t port, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    // A new socket for each try, because POSIX leaves the state of a socket unspecified after a
    // failed connect.
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &where.sin_addr);
    const bool connected = ::connect(s, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0;
    ::close(s);
    if (connected) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

ScriptedServer::ScriptedServer(const std::string& folder, const std::string& planJson) : m_folder(folder) {
  const std::string planPath = folder + "/plan.json";
  testsupport::WriteFile(planPath, planJson);
  if (!m_process.Start({testsupport::kPython, KLD_TEST_DATA_DIR "/ScriptedHttpServer.py", planPath, folder},
                       folder + "/server.log"))
    return;
  // The script's first line of output is its port number. No line within 10 seconds gives an empty
  // string, which atoi turns into 0, and Ok() is then false.
  const std::string line = m_process.ReadLine(10000);
  m_port = static_cast<std::uint16_t>(std::atoi(line.c_str()));
}

std::string ScriptedServer::URL(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

std::string ScriptedServer::Request(int n) const {
  return testsupport::ReadFile(m_folder + "/request-" + std::to_string(n));
}

std::string JsonText(const std::string& text) { return testsupport::JsonText(text); }

// The reply is escaped by JsonText, but then is put between quotes as it is and so must be a plain
// word.
std::string PlanEntry(const std::string& reply, const std::string& then, std::uint64_t bodyBytes) {
  return "{\"reply\": " + JsonText(reply) + ", \"then\": \"" + then + "\", \"body_bytes\": " +
         std::to_string(bodyBytes) + "}";
}

// std::to_string writes six decimals, so a pause of 1.0 / 6 reaches the script as 0.166667.
std::string PiecesEntry(const std::vector<std::string>& pieces, double pause) {
  std::string list;
  for (const std::string& piece : pieces) list += (list.empty() ? "" : ", ") + JsonText(piece);
  return "{\"pieces\": [" + list + "], \"pause\": " + std::to_string(pause) + "}";
}

std::string RateEntry(const std::string& reply, std::uint64_t bodyBytes, std::uint64_t bytesPerSecond) {
  return "{\"reply\": " + JsonText(reply) + ", \"body_bytes\": " + std::to_string(bodyBytes) +
         ", \"body_rate\": " + std::to_string(bytesPerSecond) + "}";
}

// Entries are separated by commas with none before the first; without entries the result is
// {"connections": []}.
std::string Plan(const std::vector<std::string>& entries) {
  std::string plan = "{\"connections\": [";
  for (std::size_t i = 0; i < entries.size(); ++i) plan += (i ? ", " : "") + entries[i];
  return plan + "]}";
}

std::vector<SlowPeer> SlowPeers() {
  const double pause = 1.0 / 6;
  std::vector<std::string> statusLine;
  // One piece per character: 42 pieces with 41 pauses of a sixth of a second last about 6.8
  // seconds, far beyond a one-second time-out, although no single gap comes near it.
  for (char c : std::string("HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nbody")) statusLine.push_back(std::string(1, c));
  std::vector<std::string> body{"HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n"};
  // The header arrives at once and 100 single bytes follow, so this trickle takes about 16.7
  // seconds. The third peer sends 21000 bytes at 7000 a second, which is 56 kbit/s, and is done in
  // 3.
  for (int i = 0; i < 100; ++i) body.push_back("b");
  return {
      {"a byte at a time in the status line", Plan({PiecesEntry(statusLine, pause)}), false, 0},
      {"a byte at a time in the body", Plan({PiecesEntry(body, pause)}), false, 0},
      {"a body at 56 kbit/s", Plan({RateEntry("HTTP/1.0 200 OK\r\nContent-Length: 21000\r\n\r\n", 21000, 7000)}),
       true, 21000},
  };
}

namespace {

// nginx and tinyproxy may lose the port found free to another test: a few
// tries, each with a newly chosen port.
template <class Launch>
std::uint16_t StartOnFreePort(const char* address, ChildProcess& process, Launch launch) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    const std::uint16_t port = FreePort(address);
    // A launch that fails leaves no process behind, so the next try can follow directly.
    if (!port || !launch(port)) continue;
    if (WaitForListener(address, port, 5000)) return port;
    // The child may still be running without listening on this port; it has to be reaped before
    // launch starts another in the same ChildProcess.
    process.Stop();
  }
  return 0;
}

std::string UserAndGroupLine() {
  // Started by root, nginx would hand its work to an unprivileged user who
  // cannot read the test's private folder.
  if (::geteuid() != 0) return "";
  return "user root root;\n";
}

}  // namespace

Nginx::Nginx(const std::string& folder, const std::string& root, const char* address, const std::string& accessLog) {
  ::mkdir((folder + "/nginx").c_str(), 0700);
  m_port = StartOnFreePort(address, m_process, [&](std::uint16_t port) {
    const std::string n = folder + "/nginx";
    std::ostringstream config;
    // In the foreground and without a master, nginx is the very process that was forked, so the
    // signals from Stop reach it and waitpid sees its end. The temporary paths below lie in the
    // test's folder because the built-in ones may not be writable for the current user.
    config << UserAndGroupLine() << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
           << "pid " << n << "/nginx.pid;\nerror_log " << n << "/error.log;\n"
           << "events { worker_connections 256; }\n"
           << "http {\n"
           << (accessLog.empty()
                   ? std::string("  access_log off;\n")
                   : "  log_format headers '$uri|$status|$http_user_agent|$http_x_kld_download_bytespersecond|"
                     "$http_x_kld_download_throttlegroup';\n  access_log " + accessLog + " headers;\n")
           << "  default_type application/octet-stream;\n"
           << "  client_body_temp_path " << n << "/body;\n  proxy_temp_path " << n << "/proxy;\n"
           << "  fastcgi_temp_path " << n << "/fastcgi;\n  uwsgi_temp_path " << n << "/uwsgi;\n"
           << "  scgi_temp_path " << n << "/scgi;\n  keepalive_timeout 30;\n"
           << "  server {\n    listen " << address << ":" << port << ";\n    root " << root << ";\n  }\n}\n";
    testsupport::WriteFile(n + "/nginx.conf", config.str());
    // The error log is also named on the command line, so that messages from before the
    // configuration is read land in the same file.
    return m_process.Start({"/usr/sbin/nginx", "-p", n + "/", "-e", n + "/error.log", "-c", n + "/nginx.conf"},
                           n + "/stderr.log");
  });
}

TinyProxy::TinyProxy(const std::string& folder, const std::string& user, const std::string& password) {
  m_port = StartOnFreePort("127.0.0.1", m_process, [&](std::uint16_t port) {
    std::ostringstream config;
    config << "Port " << port << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 50\nAllow 127.0.0.1\n"
           << "LogFile \"" << folder << "/tinyproxy.log\"\nLogLevel Info\n"
           << "PidFile \"" << folder << "/tinyproxy.pid\"\nDisableViaHeader Yes\n";
    // Without a BasicAuth line tinyproxy asks for no credentials, so an empty user gives an open
    // proxy.
    if (!user.empty()) config << "BasicAuth " << user << " " << password << "\n";
    testsupport::WriteFile(folder + "/tinyproxy.conf", config.str());
    // The -d option keeps tinyproxy in the foreground, so the forked process stays the one that
    // Stop has to end.
    return m_process.Start({"/usr/bin/tinyproxy", "-d", "-c", folder + "/tinyproxy.conf"},
                           folder + "/tinyproxy.stderr");
  });
}

std::string Sha1OfFile(const std::string& path) {
  testsupport::CommandResult result = testsupport::RunCommand("sha1sum '" + path + "'");
  // sha1sum prints the digest, blanks and the name; the text up to the first blank is the digest.
  // If it printed nothing, find gives npos and the result is empty.
  return result.out.substr(0, result.out.find(' '));
}

std::string Sha1OfCurl(const std::string& url, const std::string& proxy, const std::string& proxyUser) {
  // The environment's proxy settings must not take part.
  std::string command = "curl -s -f";
  // For a direct fetch the "*" exempts all hosts from a proxy set in the environment; with a
  // proxy, the empty list exempts none, so loopback addresses go through it too.
  command += proxy.empty() ? std::string(" --noproxy '*'") : " -x '" + proxy + "' --noproxy ''";
  if (!proxyUser.empty()) command += " -U '" + proxyUser + "'";
  // With -f an HTTP error page is not hashed. The pipeline's status is sha1sum's, so a failed
  // fetch shows only as a digest that does not match.
  command = "(" + command + " '" + url + "' | sha1sum)";
  testsupport::CommandResult result = testsupport::RunCommand(command);
  return result.out.substr(0, result.out.find(' '));
}

bool MakeRandomFile(const std::string& path, std::uint64_t megabytes) {
  testsupport::CommandResult result = testsupport::RunCommand("head -c " + std::to_string(megabytes) +
                                                              "M /dev/urandom > '" + path + "' && echo ok");
  // The echo runs only if head succeeded, so a full disk gives false and not a short file taken
  // for a good one.
  return result.out == "ok\n";
}

}  // namespace httptest
