// What the download tests share: the python3 peer of data/DownloadServer.py,
// a job run on the test's own thread, and the oracles (sha1sum).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "DownloadConfiguration.h"
#include "DownloadList.h"
#include "FileLocation.h"
#include "FileUtilities.h"
#include "JobThread.h"
#include "TestSupport.h"

namespace downloadtest {

inline std::string ScriptFolder() { return KLD_TEST_DATA_DIR; }

// A peer process of a test, killed (and waited for) when the object goes.
class ChildPeer {
public:
  ChildPeer() = default;
  ~ChildPeer() { Stop(); }
  ChildPeer(const ChildPeer&) = delete;
  ChildPeer& operator=(const ChildPeer&) = delete;

  void Stop() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
  }
  bool Ok() const { return m_port != 0; }
  std::uint16_t Port() const { return m_port; }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + "/" + path;
  }

protected:
  pid_t m_pid = -1;
  std::uint16_t m_port = 0;
};

// The python3 peer serving root.
class DownloadServer : public ChildPeer {
public:
  explicit DownloadServer(const std::string& root, const std::string& work, std::uint16_t port = 0)
      : m_portFile(work + "/port"), m_log(work + "/requests.log") {
    ::unlink(m_portFile.c_str());
    const std::string script = ScriptFolder() + "/DownloadServer.py";
    const std::string portText = std::to_string(port);
    m_pid = fork();
    if (m_pid == 0) {
      execl(testsupport::kPython, testsupport::kPython, script.c_str(), root.c_str(), m_portFile.c_str(),
            m_log.c_str(), portText.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 1000 && m_port == 0; ++i) {
      const std::string text = testsupport::RunCommand("cat " + m_portFile + " 2>/dev/null").out;
      if (!text.empty()) m_port = static_cast<std::uint16_t>(std::stoi(text));
      if (m_port == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // One JSON line per request received.
  std::vector<std::string> Requests() const {
    std::vector<std::string> lines;
    const std::string all = testsupport::ReadFile(m_log);
    std::size_t at = 0;
    while (at < all.size()) {
      const std::size_t end = all.find('\n', at);
      lines.push_back(all.substr(at, end - at));
      if (end == std::string::npos) break;
      at = end + 1;
    }
    return lines;
  }

private:
  std::string m_portFile;
  std::string m_log;
};

// RunCommand feeds its input to the last command; the braces keep it off the
// pipes inside.
inline testsupport::CommandResult Shell(const std::string& command) {
  return testsupport::RunCommand("{ " + command + "\n}");
}

inline std::string Sha1Sum(const std::string& path) {
  const std::string out = Shell("sha1sum '" + path + "' | cut -c1-40").out;
  return out.substr(0, 40);
}

// A TCP connection to 127.0.0.1:port is accepted.
inline bool Listening(std::uint16_t port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(s);
  return ok;
}

// nginx serving root on 127.0.0.1:port (0: a free one), logging
// "$http_range $status" per request to work/nginx/access.log; extra goes
// into the server block (limit_rate, max_ranges).
class NginxServer : public ChildPeer {
public:
  NginxServer(const std::string& root, const std::string& work, std::uint16_t port, const std::string& extra) {
    const std::string n = work + "/nginx";
    ::mkdir(n.c_str(), 0700);
    for (int attempt = 0; attempt < 5 && m_port == 0; ++attempt) {
      const std::uint16_t chosen =
          port != 0 ? port
                    : static_cast<std::uint16_t>(std::stoi(
                          Shell(std::string(testsupport::kPython) +
                                " -c 'import socket; s=socket.socket(); s.bind((\"127.0.0.1\", 0)); "
                                "print(s.getsockname()[1])'")
                              .out));
      const std::string config =
          std::string(::geteuid() == 0 ? "user root root;\n" : "") +
          "daemon off;\nmaster_process off;\nworker_processes 1;\npid " + n + "/nginx.pid;\nerror_log " + n +
          "/error.log;\nevents { worker_connections 64; }\nhttp {\n  log_format ranges '$http_range $status';\n"
          "  access_log " + n + "/access.log ranges;\n  default_type application/octet-stream;\n"
          "  client_body_temp_path " + n + "/body;\n  proxy_temp_path " + n + "/proxy;\n  fastcgi_temp_path " + n +
          "/fastcgi;\n  uwsgi_temp_path " + n + "/uwsgi;\n  scgi_temp_path " + n + "/scgi;\n"
          "  server {\n    listen 127.0.0.1:" + std::to_string(chosen) + ";\n    root " + root + ";\n    " + extra +
          "\n  }\n}\n";
      testsupport::WriteFile(n + "/nginx.conf", config);
      m_pid = fork();
      if (m_pid == 0) {
        execl("/usr/sbin/nginx", "/usr/sbin/nginx", "-p", (n + "/").c_str(), "-e", (n + "/error.log").c_str(), "-c",
              (n + "/nginx.conf").c_str(), static_cast<char*>(nullptr));
        _exit(127);
      }
      for (int i = 0; i < 250 && !Listening(chosen); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (Listening(chosen))
        m_port = chosen;
      else
        Stop();
    }
    m_log = n + "/access.log";
  }
  // The log once it holds at least lines lines, or as it stands after 5 s:
  // nginx writes a request's line after its last byte went out, so the
  // client may be done first.
  std::string Log(std::size_t lines = 1) const {
    std::string text = testsupport::ReadFile(m_log);
    for (int i = 0; i < 250 && static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) < lines; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      text = testsupport::ReadFile(m_log);
    }
    return text;
  }

private:
  std::string m_log;
};

inline bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// Runs one job on this thread; the job folder must exist.
inline void RunJob(const std::string& folder, const DownloadList& list, bool countRetries = true,
                   unsigned long actionId = 7) {
  DownloadConfiguration configuration;
  configuration.SetMirrorUrl(Stringy(""), static_cast<std::uint32_t>(actionId));
  JobThread job(actionId, list, FileLocation(folder.c_str()), configuration, countRetries);
  job.Main();
}

inline std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// An entry from its parts; an empty size or SHA-1 is none.
inline DownloadFileInfo Entry(const std::string& url, const std::string& size, const std::string& sha1) {
  return DownloadFileInfo(ConstData(url), ConstData(("size:" + (size.empty() ? std::string("null") : size)).c_str()),
                          ConstData(("sha1:" + (sha1.empty() ? std::string("null") : sha1)).c_str()),
                          ConstData(""), true);
}

inline DownloadList One(const std::string& url, const std::string& size, const std::string& sha1) {
  DownloadList list;
  list.Add(Entry(url, size, sha1));
  return list;
}

// Restores the job statics after a test.
struct JobSettingsGuard {
  JobSettingsGuard() {
    JobThread::SetMaxRetries(6);
    JobThread::SetRetryIntervalMinutes(1);
    JobThread::SetMaxRetryIntervalMinutes(10);
    JobThread::SetDownloadInactivityTimeout(10);
  }
  ~JobSettingsGuard() {
    JobThread::SetMaxRetries(432);
    JobThread::SetDownloadInactivityTimeout(300);
    JobRetryState::s_clockMinutes = &JobRetryState::NowMinutes;
    DownloadConfiguration::SetUseDownloadService(false);
  }
};

// A job folder "job" and the python3 peer serving "files", which holds
// f.bin of random bytes.
class ServedJob : public ::testing::Test {
protected:
  void MakeFile(std::size_t size, unsigned seed) {
    ::mkdir(m_root.File("files").c_str(), 0777);
    ::mkdir(m_root.File("job").c_str(), 0777);
    m_data = testsupport::RandomBytes(size, seed);
    testsupport::WriteFile(m_root.File("files/f.bin"), m_data);
    m_sha1 = Sha1Sum(m_root.File("files/f.bin"));
  }
  void Rules(const std::string& json) { testsupport::WriteFile(m_root.File("files/rules.json"), json); }
  std::string Job(const std::string& name) const { return m_root.File("job/" + name); }
  // An empty job folder and request log.
  void Clear() {
    Shell("rm -rf '" + Job("") + "' && mkdir '" + Job("") + "' && : > '" + m_work.File("requests.log") + "'");
  }

  JobSettingsGuard m_settings;
  testsupport::TempDir m_root;
  testsupport::TempDir m_work;
  DownloadServer m_server{m_root.File("files"), m_work.Path()};
  std::string m_data;
  std::string m_sha1;
};

}  // namespace downloadtest
