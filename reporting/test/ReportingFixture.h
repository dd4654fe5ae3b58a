// What the reporting tests share: a settings file, a storage root and a
// client log of their own (ClientLogFixture), options and the two
// process-wide managers back at their start, no waiting in the agent's
// sleeps, and readers of the stored values.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "ClientLogFixture.h"
#include "ControlManager.h"
#include "OptionsFixture.h"
#include "OptionsState.h"
#include "RegistrationManager.h"
#include "ReportManager.h"
#include "RunStateAccess.h"
#include "TestRelay.h"

namespace reportingtest {

inline std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

class ReportingFixture : public clientlog::ClientLogFixture {
protected:
  void SetUp() override {
    clientlog::ClientLogFixture::SetUp();
    options::ResetState();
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
    clientlog::ClientLogFixture::TearDown();
  }

  static std::string Stored(const std::string& name) { return optionstest::StoredState(name); }
  static void Store(const std::string& name, const char* value) { optionstest::StoreState(name, value); }
  std::string ClientLog() const { return Joined(TodayLines()); }

  testsupport::TempDir m_work;
  void (*m_savedSleep)(unsigned long) = nullptr;
};

}  // namespace reportingtest
