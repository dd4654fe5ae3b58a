// Peers for the HTTP client tests, each a child process of the test that is
// stopped (and waited for) when the object goes: a scripted python3 server,
// nginx and tinyproxy. Each listens on a loopback address on a port chosen
// free at run time, keeps its configuration, logs and files in the test's
// temporary folder and runs as the current user.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace httptest {

// A child process with its standard output on a pipe; the destructor sends
// SIGTERM (then SIGKILL) and waits for it.
class ChildProcess {
public:
  ChildProcess() = default;
  ~ChildProcess() { Stop(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Standard error goes to errorLog. False when the program cannot start.
  bool Start(const std::vector<std::string>& arguments, const std::string& errorLog);
  // One line of the child's output (without its LF), waiting at most
  // timeoutMs; empty on time-out or end.
  std::string ReadLine(int timeoutMs);
  void Stop();
  bool Running() const { return m_pid > 0; }

private:
  pid_t m_pid = -1;
  int m_output = -1;
};

// A free TCP port on the address (bound and released at once).
std::uint16_t FreePort(const char* address);
// Waits until the address and port accept a connection; false after timeoutMs.
bool WaitForListener(const char* address, std::uint16_t port, int timeoutMs);

// The scripted server of data/ScriptedHttpServer.py; plan is its JSON plan.
class ScriptedServer {
public:
  ScriptedServer(const std::string& folder, const std::string& planJson);
  bool Ok() const { return m_port != 0; }
  std::uint16_t Port() const { return m_port; }
  std::string URL(const std::string& path) const;
  // The bytes of the n-th request received (from 0); empty when none.
  std::string Request(int n) const;

private:
  std::string m_folder;
  ChildProcess m_process;
  std::uint16_t m_port = 0;
};

// One reply text as a plan entry; then is "close", "keep" or "hang".
std::string PlanEntry(const std::string& reply, const std::string& then = "close", std::uint64_t bodyBytes = 0);
// A reply whose pieces are sent pause seconds apart.
std::string PiecesEntry(const std::vector<std::string>& pieces, double pause);
// A reply, then bodyBytes more at bytesPerSecond.
std::string RateEntry(const std::string& reply, std::uint64_t bodyBytes, std::uint64_t bytesPerSecond);
// A plan of those entries, served on 127.0.0.1.
std::string Plan(const std::vector<std::string>& entries);

// Peers slower than the progress floor of a one-second time-out, and one as
// fast as a 56 kbit/s link, for both clients: the trickles send a byte every
// sixth of a time-out (as one every 10 s beside a minute), each well within
// the time-out of a read.
struct SlowPeer {
  const char* what;
  std::string plan;
  bool completes;          // else the exchange ends at the floor
  std::uint64_t bodyBytes;  // of one that completes
};
std::vector<SlowPeer> SlowPeers();
// A JSON string literal of latin-1 text.
std::string JsonText(const std::string& text);

// nginx serving root on address.
class Nginx {
public:
  // With accessLog, every request is logged there as one line: the path,
  // the status, then the User-Agent and the two x-kld-download headers
  // ("-" for one not sent), separated by "|".
  Nginx(const std::string& folder, const std::string& root, const char* address, const std::string& accessLog = "");
  bool Ok() const { return m_port != 0; }
  std::uint16_t Port() const { return m_port; }

private:
  ChildProcess m_process;
  std::uint16_t m_port = 0;
};

// tinyproxy on 127.0.0.1, with Basic authentication when user is not empty.
class TinyProxy {
public:
  TinyProxy(const std::string& folder, const std::string& user, const std::string& password);
  bool Ok() const { return m_port != 0; }
  std::uint16_t Port() const { return m_port; }

private:
  ChildProcess m_process;
  std::uint16_t m_port = 0;
};

// The SHA-1 (hex) that sha1sum gives for a file, and for what curl fetches.
std::string Sha1OfFile(const std::string& path);
std::string Sha1OfCurl(const std::string& url, const std::string& proxy = "", const std::string& proxyUser = "");
// A file of the given size of random bytes.
bool MakeRandomFile(const std::string& path, std::uint64_t megabytes);

}  // namespace httptest
