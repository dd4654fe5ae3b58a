// InspectorStoragePath: the storage locations the engine asks for by name,
// and the word groups that the agent's context and the question tools'
// context fill with the same words.
#pragma once

#include "InspectorContext.h"

class InspectorStoragePath {
public:
  // make(the data folder, name).
  static void* InspectorSiteAdviceLocation(InspectorLocationMaker make, const char* name);
  // make(siteFolder, "__Local").
  static void* InspectorSiteDataLocation(InspectorLocationMaker make, const char* siteFolder);
  // The "SiteVars" folder inside the site folder's "__Local" folder. A null
  // site map, or one without a folder name, stands for the empty name.
  static void* InspectorProfileLocation(InspectorLocationMaker make, const void* siteMap);
  // The site folder's "Profile.htm".
  static void* InspectorProfileFileLocation(InspectorLocationMaker make, const void* siteMap);
  // The key prefix of the agent's settings.
  static const char* InspectorSettings();
};

// The four locations (null when unknown) and the five words above.
void FillStorageWords(InspectorStorageWords& words);
// The site-map list, the site map being evaluated, the list's change
// counter and the custom-site name lookup; the group lookup is the caller's.
void FillSiteWords(InspectorSiteWords& words);
// Forwarders to the process table.
void FillProcessWords(InspectorProcessWords& words);
// The library list by name and by index.
void FillLibraryWords(InspectorLibraryWords& words);
