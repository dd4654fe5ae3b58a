// Python relays for the relay-query and relay-selection tests, and a relay
// environment whose settings the tests set directly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "HttpTestPeers.h"
#include "RelayEnvironment.h"
#include "TestSupport.h"

namespace relaytest {

// data/TestRelay.py on one address; rulesJson is its list of rules.
class Relay {
public:
  Relay(const std::string& folder, const std::string& name, const std::string& address, const std::string& rulesJson,
        std::uint16_t port = 0);
  bool Ok() const { return m_port != 0; }
  std::uint16_t Port() const { return m_port; }
  // "ADDRESS:PORT"
  std::string HostPort() const { return m_address + ":" + std::to_string(m_port); }
  std::string Url(const std::string& path = "") const { return "http://" + HostPort() + path; }
  // Every request target logged so far.
  std::vector<std::string> Requests() const;
  void Stop() { m_process.Stop(); }

private:
  std::string m_address;
  std::string m_log;
  std::uint16_t m_port = 0;
  httptest::ChildProcess m_process;
};

// One rule of a relay: requests whose target holds match get this reply.
std::string Rule(const std::string& match, int status, const std::vector<std::string>& headers = {},
                 const std::string& body = "");
std::string Rules(const std::vector<std::string>& rules);

}  // namespace relaytest
