// The question tools' view of the agent's settings store, read only: the
// storage root and library folder (QUERIOOptionsManager) and the settings
// getters the engine calls (QUERIOSettingsManager).
#pragma once

#include "FileLocation.h"

struct InspectorSettingData;

class QUERIOOptionsManager {
public:
  // Made on first use; (re)loads the settings store.
  static QUERIOOptionsManager& The();

  // The stored value of "StoragePath" (or "LibPath") in the options section
  // as a location, else the built-in default; set anew on every call.
  const FileLocation& StoragePath();
  const FileLocation& LibPath();

private:
  QUERIOOptionsManager();

  FileLocation m_storagePath;
  FileLocation m_libPath;
};

class QUERIOSettingsManager {
public:
  // key: "HKEY_LOCAL_MACHINE\" + section. False for any other key, a missing
  // section or one without "\"; value and date may be null.
  static bool GetSettingData(const char* key, InspectorSettingData& data);
  // The next section (from index, which advances) that begins with the
  // prefix's section part and has a value; false when none is left.
  static bool GetNextSettingData(const char* prefix, int& index, InspectorSettingData& data);
};
