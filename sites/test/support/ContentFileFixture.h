// For tests that need real message locations: a site with a folder of its
// own (and its notation folder), and a small content file of messages, each
// "subject: <text>" then an empty line and a body, with one location per
// message (ids 1, 2, ... unless given) and a fresh notation record for each.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "MessageFile.h"
#include "MessageLocation.h"
#include "Site.h"
#include "TestSupport.h"

namespace sitestest {

// Gives site the folder and makes its notation folder.
void GiveFolder(Site& site, const testsupport::TempDir& folder);

class TestSite {
public:
  explicit TestSite(const std::string& name = "site", const std::string& url = "http://relay.example/site");

  Site& Get() { return m_site; }
  const testsupport::TempDir& Folder() const { return m_folder; }

private:
  testsupport::TempDir m_folder;
  Site m_site;
};

class TestContentFile {
public:
  TestContentFile(Site& site, const std::vector<std::string>& subjects, std::vector<unsigned long> ids = {},
                  const std::string& name = "content");
  ~TestContentFile();

  MessageFile& File() { return *m_file; }
  MessageLocation& Location(std::size_t i) { return *m_locations[i]; }
  std::size_t Count() const { return m_locations.size(); }
  const std::string& Path() const { return m_path; }

private:
  std::string m_path;
  std::unique_ptr<MessageFile> m_file;
  std::vector<std::unique_ptr<MessageLocation>> m_locations;
};

}  // namespace sitestest
