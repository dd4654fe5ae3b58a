// What the reporting tests share: a settings file, a storage root and a
// client log of their own (ClientLogFixture), options and the two
// process-wide managers back at their start, no waiting in the agent's
// sleeps, and readers of the stored values.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "AdviceListActions.h"
#include "ClientLogFixture.h"
#include "ControlManager.h"
#include "OptionsFixture.h"
#include "OptionsManager.h"
#include "OptionsState.h"
#include "RegistrationManager.h"
#include "ReportManager.h"
#include "RunStateAccess.h"
#include "TestRelay.h"

namespace reportingtest {

// Advice-list actions that do nothing: no action runs in these tests.
struct NoActions : AdviceListActions {
  void AddRelevantAction(MessageLocation&, unsigned long) override {}
  void RemoveAdviceIndices(unsigned long, unsigned long) override {}
  void ClearRelevantActionList() override {}
};

inline std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// The report validator's verdict on a report's bytes: "ok\n" and its
// reading, or "INVALID " and the fault.
inline std::string ValidateReport(const std::string& bytes, const testsupport::TempDir& folder) {
  const std::string path = folder.File("validated-report");
  testsupport::WriteFile(path, bytes);
  const testsupport::CommandResult result = testsupport::RunCommand(
      std::string(testsupport::kPython) + " " KLD_REPORTING_PYTHON_DIR "/report_validator.py " + path + " 2>&1");
  return (result.status == 0 ? "" : "INVALID ") + result.out;
}

// The body of a raw HTTP request.
inline std::string RequestBody(const std::string& raw) {
  const std::size_t start = raw.find("\r\n\r\n");
  return start == std::string::npos ? "" : raw.substr(start + 4);
}

class ReportingFixture : public clientlog::ClientLogFixture {
protected:
  void SetUp() override {
    clientlog::ClientLogFixture::SetUp();
    options::ResetState();
    ControlManagerTestAccess::Restart();
    m_savedSleep = ControlManagerTestAccess::SliceSleep();
    ControlManagerTestAccess::SliceSleep() = [](unsigned long) {};
    RegistrationState::registered();
    RegistrationManager::s_now = nullptr;
    RegistrationManager::s_setClock = nullptr;
    RegistrationManager::The().ResetForTests();
    ReportManager::s_now = nullptr;
    ReportManager::The().ResetForTests();
  }
  void TearDown() override {
    ControlManagerTestAccess::SliceSleep() = m_savedSleep;
    RegistrationManager::s_now = nullptr;
    RegistrationManager::s_setClock = nullptr;
    ReportManager::s_now = nullptr;
    ReportManager::The().ResetForTests();
    options::ResetState();
    ControlManagerTestAccess::Restart();
    clientlog::ClientLogFixture::TearDown();
  }

  static std::string Stored(const std::string& name) { return optionstest::StoredState(name); }
  static void Store(const std::string& name, const char* value) { optionstest::StoreState(name, value); }
  std::string ClientLog() const { return Joined(TodayLines()); }
  // A relay that accepts every report, made the one reports go to.
  std::unique_ptr<testsupport::TestRelay> AcceptingRelay(const std::string& name = "relay") {
    auto relay = std::make_unique<testsupport::TestRelay>(
        m_work.Path(), name, "127.0.0.1",
        testsupport::RelayRules({testsupport::RelayRule("PostResults", 200, {"x-klonda-tovicant-status: 1"})}));
    if (relay->Ok()) OptionsManager::The().SetRelayControlServer(Stringy(relay->HostPort().c_str()));
    return relay;
  }

  testsupport::TempDir m_work;
  void (*m_savedSleep)(unsigned long) = nullptr;
};

}  // namespace reportingtest
