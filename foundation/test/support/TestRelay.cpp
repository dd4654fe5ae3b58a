/*
 * Runs the python3 relay script as a background process and follows it through files in one
 * folder. The constructor writes the rules, launches the script and polls until it has reported
 * its port. The log readers open their files afresh at each call, so they show what has been
 * written by then. The free functions build the JSON text that the rules file holds.
 */
#include "TestRelay.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "TestSupport.h"

namespace testsupport {

namespace {

// Gone, or left as a zombie for its new parent to reap.
bool Ended(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  // The name in parentheses may itself hold a ')', so the last one counts: in "812 (python3) Z 1"
  // it is at index 12 and the state at 14.
  const std::size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

}  // namespace

TestRelay::TestRelay(const std::string& folder, const std::string& name, const std::string& address,
                     const std::string& rulesJson, std::uint16_t port, const std::string& netns)
    : m_address(address), m_log(folder + "/" + name + ".log") {
  const std::string rules = folder + "/" + name + ".json";
  const std::string portFile = folder + "/" + name + ".port";
  WriteFile(rules, rulesJson);
  WriteFile(m_log, "");
  // Emptied first, so that a port left by an earlier relay of the same name is not taken for this
  // one's.
  WriteFile(portFile, "");
  const std::string prefix = netns.empty() ? "" : "ip netns exec " + netns + " ";
  // The relay's standard output goes to a file, because RunCommand reads its pipe until every
  // writer has closed it and would otherwise wait for the relay to end.
  const std::string command = prefix + kPython + " " KLD_RELAY_SCRIPT " " + address + " " + std::to_string(port) +
                              " '" + rules + "' '" + m_log + "' > '" + portFile + "' 2> '" + folder + "/" + name +
                              ".err' & echo $!";
  m_pid = std::atoi(RunCommand(command).out.c_str());
  // Waits about ten seconds at most; an empty port file reads as 0, and a relay that has died ends
  // the wait early.
  for (int i = 0; i < 400 && m_port == 0 && m_pid > 0 && !Ended(m_pid); ++i) {
    m_port = static_cast<std::uint16_t>(std::atoi(ReadFile(portFile).c_str()));
    if (m_port == 0) ::usleep(25000);
  }
}

TestRelay::~TestRelay() { Stop(); }

void TestRelay::Stop() {
  // Makes a second call harmless; kill with pid 0 would signal the test's own process group.
  if (m_pid <= 0) return;
  ::kill(m_pid, SIGTERM);
  for (int i = 0; i < 400 && !Ended(m_pid); ++i) ::usleep(10000);
  m_pid = 0;
}

std::vector<std::string> TestRelay::Requests() const {
  std::istringstream lines(ReadFile(m_log));
  std::vector<std::string> requests;
  for (std::string line; std::getline(lines, line);) requests.push_back(line);
  return requests;
}

std::string TestRelay::RawRequest(std::size_t n) const {
  return ReadFile(m_log + "." + std::to_string(n));
}

std::vector<unsigned> TestRelay::Peers() const {
  std::istringstream lines(ReadFile(m_log + ".json"));
  std::vector<unsigned> peers;
  for (std::string line; std::getline(lines, line);) {
    // The searched text is 8 characters long, and strtoul stops at the first non-digit after the
    // number.
    const std::size_t at = line.find("\"peer\": ");
    if (at != std::string::npos) peers.push_back(static_cast<unsigned>(std::strtoul(line.c_str() + at + 8, nullptr, 10)));
  }
  return peers;
}

std::string JsonText(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string RelayRule(const std::string& match, int status, const std::vector<std::string>& headers,
                      const std::string& body, const std::string& extra) {
  std::string json = "{\"match\": " + JsonText(match) + ", \"status\": " + std::to_string(status) +
                     ", \"body\": " + JsonText(body) + ", \"headers\": [";
  for (std::size_t i = 0; i < headers.size(); ++i) json += (i ? ", " : "") + JsonText(headers[i]);
  return json + "]" + (extra.empty() ? "" : ", " + extra) + "}";
}

std::string RelayRules(const std::vector<std::string>& rules) {
  std::string json = "[";
  for (std::size_t i = 0; i < rules.size(); ++i) json += (i ? ", " : "") + rules[i];
  return json + "]";
}

}  // namespace testsupport
