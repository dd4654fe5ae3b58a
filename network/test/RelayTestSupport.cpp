/*
 * Runs a scripted Python relay as a child process and builds the JSON rules it serves. Rule makes
 * one object and Rules joins such objects into an array; the constructor writes that text to a
 * file before the child starts, and Requests later reads back the child's log.
 */
#include "RelayTestSupport.h"

#include <sstream>

namespace relaytest {

Relay::Relay(const std::string& folder, const std::string& name, const std::string& address,
             const std::string& rulesJson, std::uint16_t port)
    : m_address(address), m_log(folder + "/" + name + ".log") {
  const std::string rules = folder + "/" + name + ".json";
  testsupport::WriteFile(rules, rulesJson);
  testsupport::WriteFile(m_log, "");
  // A failed start leaves m_port at 0, which Ok() reports as false.
  if (!m_process.Start({testsupport::kPython, KLD_TEST_DATA_DIR "/TestRelay.py", address, std::to_string(port), rules,
                        m_log},
                       folder + "/" + name + ".err"))
    return;
  // The port comes from the child's first output line. An empty or non-numeric line gives 0, so
  // Ok() stays false.
  m_port = static_cast<std::uint16_t>(std::atoi(m_process.ReadLine(10000).c_str()));
}

std::vector<std::string> Relay::Requests() const {
  std::istringstream lines(testsupport::ReadFile(m_log));
  std::vector<std::string> requests;
  for (std::string line; std::getline(lines, line);) requests.push_back(line);
  return requests;
}

std::string Rule(const std::string& match, int status, const std::vector<std::string>& headers,
                 const std::string& body) {
  std::string json = "{\"match\": " + httptest::JsonText(match) + ", \"status\": " + std::to_string(status) +
                     ", \"body\": " + httptest::JsonText(body) + ", \"headers\": [";
  for (std::size_t i = 0; i < headers.size(); ++i) json += (i ? ", " : "") + httptest::JsonText(headers[i]);
  return json + "]}";
}

std::string Rules(const std::vector<std::string>& rules) {
  std::string json = "[";
  // The items are already JSON, so they go in unquoted.
  for (std::size_t i = 0; i < rules.size(); ++i) json += (i ? ", " : "") + rules[i];
  return json + "]";
}

}  // namespace relaytest
