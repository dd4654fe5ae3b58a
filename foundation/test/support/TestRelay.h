// A python3 relay for the tests (network/test/data/TestRelay.py): answers
// GET and POST requests by rules, logs every request target and the raw
// bytes of every request, and may run inside a named network namespace
// ("ip netns exec").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

class TestRelay {
public:
  // Port 0 takes a free port; netns empty runs in this namespace.
  TestRelay(const std::string& folder, const std::string& name, const std::string& address,
            const std::string& rulesJson, std::uint16_t port = 0, const std::string& netns = "");
  ~TestRelay();
  TestRelay(const TestRelay&) = delete;
  TestRelay& operator=(const TestRelay&) = delete;

  bool Ok() const { return m_port != 0; }
  std::uint16_t Port() const { return m_port; }
  std::string HostPort() const { return m_address + ":" + std::to_string(m_port); }
  std::string Url(const std::string& path = "") const { return "http://" + HostPort() + path; }
  // Every request target logged so far.
  std::vector<std::string> Requests() const;
  // The raw bytes of request n (from 1), as they came; "" when none.
  std::string RawRequest(std::size_t n) const;
  // The client port of every request so far, in order: requests that came
  // on one connection share theirs.
  std::vector<unsigned> Peers() const;
  // Ends the relay and waits until it is gone.
  void Stop();

private:
  std::string m_address;
  std::string m_log;
  int m_pid = 0;
  std::uint16_t m_port = 0;
};

// A JSON string literal of the text.
std::string JsonText(const std::string& text);
// One rule: requests whose target holds match get this reply. extra: more
// JSON members of the rule, such as "\"delay\": 5" or "\"body_size\": 100".
std::string RelayRule(const std::string& match, int status, const std::vector<std::string>& headers = {},
                      const std::string& body = "", const std::string& extra = "");
std::string RelayRules(const std::vector<std::string>& rules);

}  // namespace testsupport
