// Test helper for the options catalogue: a fresh settings file, a storage
// root in a temporary folder, the options' cached values back at their
// start, and readers of what the store holds.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EMsg.h"
#include "FileLocation.h"
#include "OptionsManager.h"
#include "OptionsState.h"
#include "SettingsFiles.h"
#include "SettingsStore.h"
#include "StoragePath.h"
#include "TestSupport.h"

namespace optionstest {

const std::string kGlobalOptions = "Software\\Klonda\\CorvaneClient\\GlobalOptions";

inline std::string ClientSection(const std::string& name) {
  return "Software\\Klonda\\CorvaneClient\\Settings\\Client\\" + name;
}

// What a client setting's "value" (or a GlobalOptions value) holds;
// "<absent>" when there is none.
inline std::string StoredSetting(const std::string& name) {
  std::vector<unsigned char> text(8192);
  bool exists = false;
  if (!GetSettingValueString(name.c_str(), text.data(), static_cast<std::uint32_t>(text.size()), exists)) {
    return exists ? "<too long>" : "<absent>";
  }
  return reinterpret_cast<const char*>(text.data());
}
inline std::string StoredState(const std::string& name) {
  char* text = nullptr;
  if (!GetRegString(0, kGlobalOptions.c_str(), name.c_str(), &text) || !text) return "<absent>";
  return text;
}

// Null removes the value.
inline void StoreSetting(const std::string& name, const char* value) {
  if (value) {
    ASSERT_TRUE(SetSettingValueString(name.c_str(), value));
  } else {
    DeleteRegString(0, ClientSection(name).c_str(), "value");
  }
}
inline void StoreState(const std::string& name, const char* value) {
  if (value) {
    ASSERT_TRUE(SetRegString(0, kGlobalOptions.c_str(), name.c_str(), value));
  } else {
    DeleteRegString(0, kGlobalOptions.c_str(), name.c_str());
  }
}

// One storage root for the whole process (removed at exit): the storage
// layout keeps the folders it built from the first root it saw.
inline const testsupport::TempDir& StorageRoot() {
  static const testsupport::TempDir root;
  static const bool set = [] {
    StoragePath::SetStorageLocation(FileLocation(root.Path().c_str()));
    return true;
  }();
  (void)set;
  return root;
}

class OptionsTest : public ::testing::Test {
protected:
  void SetUp() override {
    StorageRoot();
    options::ResetState();
  }
  void TearDown() override {
    options::ResetState();
    ::unsetenv("KLDClientActionMastheadPath");
  }

  OptionsManager& Options() { return OptionsManager::The(); }

  // Sends the debug log at full detail into a file of this test's folder.
  std::string DebugLogToFile() {
    const std::string log = m_dir.File("debug.log");
    StoreSetting("_KLDClient_EMsg_Detail", "100000");
    StoreSetting("_KLDClient_EMsg_File", log.c_str());
    EMsg::SetLogDetail();
    return log;
  }
  void DebugLogOff() {
    StoreSetting("_KLDClient_EMsg_Detail", "0");
    EMsg::SetLogDetail();
  }

  settingsfiles::SettingsFiles m_settings;
  testsupport::TempDir m_dir;
};

}  // namespace optionstest
