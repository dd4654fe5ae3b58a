// libFuzzer target for the site data file.
//
// The input is written as the data file of a custom site and loaded. The
// head reader of the site map must never throw; a file that loads must save,
// and the saved file must load again to the same head. A broken rule throws
// std::logic_error.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

#include "Site.h"
#include "SiteMap.h"
#include "StoragePath.h"

namespace {

struct Scratch {
  Scratch() {
    char pattern[] = "/tmp/kldsitedatafuzz.XXXXXX";
    root = mkdtemp(pattern);
    StoragePath::SetStorageLocation(FileLocation(root.c_str()));
    StoragePath::GetDataLocation();
    std::system(("mkdir -p '" + root + "/__KLDData/fuzz/__Local'").c_str());
  }
  ~Scratch() { std::system(("rm -rf '" + root + "'").c_str()); }
  std::string root;
  Site master{Stringy("master"), URL(ConstData("http://fuzz/master"))};
};

bool Head(URL& url, SiteType& type) {
  unsigned long order, version, publisher, user;
  Instant start, last;
  ScheduleOption option;
  return SiteMapHolder::GetSiteLocatorFromSiteDataFile("fuzz", url, type, order, start, last, option, version,
                                                        publisher, user);
}

void DropAll(const Site& master) {
  for (Site* s = Site::list; s;) {
    Site* next = s->GetNext();
    if (s != &master) delete s;
    s = next;
  }
  SiteMapHolder::ReleaseAll();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Scratch scratch;
  const std::string path = scratch.root + "/__KLDData/fuzz/__Local/SiteData";
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), size);
  URL url;
  SiteType type;
  Head(url, type);
  Site* site = nullptr;
  try {
    site = Site::Load("fuzz", &scratch.master);
  } catch (const std::logic_error&) {
    throw;
  } catch (...) {
    DropAll(scratch.master);
    return 0;
  }
  if (!site) throw std::logic_error("a custom site never checks a masthead");
  site->Save(0);
  URL saved;
  SiteType savedType;
  if (!Head(saved, savedType)) throw std::logic_error("a saved file's head is unreadable");
  DropAll(scratch.master);
  Site* again = Site::Load("fuzz", &scratch.master);
  if (!again || again->GetURL() != saved || again->GetType() != savedType) throw std::logic_error("no round trip");
  DropAll(scratch.master);
  return 0;
}
