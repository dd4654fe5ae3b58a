// StoragePath: the one place that knows the shape of the agent's storage tree.
//
// The storage root, the library folder and the executable are set at
// start-up; every other standard folder and file is built from them on first
// use, kept for the life of the process and handed out by reference. The
// data, global and log folders are created when first asked for; a folder
// whose creation fails is not kept, so the next call tries again and the
// failure is never mistaken for success. Setting a root replaces only its own
// slot: locations already built from an old root keep the old path, and a
// reference handed out before a Set* of the same slot no longer holds, so
// the roots are set before anything else is asked for. The cache is guarded
// by one lock, so any thread may ask; the three counters of temporary names
// are atomic, so two threads never draw the same number.
//
// Site folder names never begin with the agent's own reserved marker "__"
// (unless they begin with the exception "__ok"), so a site can never take
// the name of the agent's folders and temporary files in the data folder.
// Nothing here creates a file; only the three folders above are created.
#pragma once

#include <cstdint>

#include "Data.h"
#include "Exceptions.h"
#include "FileLocation.h"
#include "Stringy.h"
#include "TimeObject.h"

// The storage root was asked for before it was set.
DECLARE_SIGNAL(UnsetStorageLocation);

// What the site-folder rule needs to know of the site map. The sites
// subsystem answers it over its site map; the foundation holds no site map.
class SiteNameDirectory {
public:
  virtual ~SiteNameDirectory() = default;
  // The folder name of the site map entry whose site URL equals the URL
  // given as text (with its fragment); false when no entry has it. An empty
  // text never matches.
  virtual bool SiteNameForURL(ConstData urlText, Stringy& siteName) const = 0;
  // Whether an entry has this site name, ignoring ASCII case.
  virtual bool HasSiteName(const Stringy& siteName) const = 0;
};

class StoragePath {
public:
  // Roots, each a copy replacing the one held before.
  static void SetExecutableLocation(const FileLocation& location);
  static void SetStorageLocation(const FileLocation& location);
  static void SetLibLocation(const FileLocation& location);

  // The executable; the empty location before it is set.
  static const FileLocation& GetExecutableLocation();
  // UnsetStorageLocation before SetStorageLocation.
  static const FileLocation& GetStorageLocation();
  // The set library folder, else storage root / "KLDLib".
  static const FileLocation& GetLibLocation();

  // Library folder / "NewInspectors", "Inspectors", "libEngine.so".
  static const FileLocation& GetNewInspectLocation();
  static const FileLocation& GetInspectLocation();
  static const FileLocation& GetEngineLocation();
  // Data folder / "__Stage".
  static const FileLocation& GetModuleStageLocation();
  // Storage root / "__KLDData", created when missing (its parent must
  // exist); registered with FileUtilities::SetDataLocation once it exists.
  static const FileLocation& GetDataLocation();
  // The data folder.
  static const FileLocation& GetTemporaryLocation();
  // Data folder / "__Global", created when missing.
  static const FileLocation& GetGlobalLocation();
  // Global folder / "Options", "addsite.bmp".
  static const FileLocation& GetGlobalOptionsFileLocation();
  static const FileLocation& GetTemporaryBitmapFileLocation();
  // Global folder / "Logs", created when missing.
  static const FileLocation& GetLogLocation();

  // Builds the data, log and global folders; false when any of them fails
  // (every exception is caught).
  static bool Create();
  // Whether the data folder was built, or storage root / "__KLDData" exists
  // (nothing is created).
  static bool ExistsDataLocation();

  // Deletes every cached location and clears the slots; runs at process
  // exit. The counters are not reset.
  static void ReleaseLocations();

  // Per-site locations from a site name (D = data folder).
  static FileLocation SiteAdviceLocation(const char* siteName);                // D / name
  static FileLocation GetSiteDataFileLocation(const Stringy& siteName);        // D / name / __Local / SiteData
  static FileLocation GetSiteDataTempFileLocation(const Stringy& siteName);    // ... / SiteTemp
  static FileLocation GetSiteMastheadLocation(const Stringy& siteName);        // ... / Masthead
  static FileLocation GetSiteDeletedStoreLocation(const Stringy& siteName);    // ... / Deleted
  static FileLocation GetUIImageLocation(const Stringy& siteName);             // D / name / _clientui.ico
  // From the site name that a site map entry holds.
  static FileLocation SiteProfileLocation(const Stringy& entryName);           // D / name / __Local / SiteVars
  static FileLocation SiteProfileFileLocation(const Stringy& entryName);       // D / name / Profile.htm

  // Children of a given folder F, normally a site folder.
  static FileLocation SiteDataLocation(const FileLocation& folder);            // F / __Local
  static FileLocation SiteNotationLocation(const FileLocation& folder);        // F / Tmp
  static FileLocation SiteGatherLocation(const FileLocation& folder);          // F / Get
  static FileLocation SiteDownloadLocation(const FileLocation& folder);        // F / __Download
  static FileLocation SiteFileList(const FileLocation& folder);                // F / FileList
  static FileLocation SiteFileListNew(const FileLocation& folder);             // F / FileLNew
  static FileLocation SiteMastheadLocation(const FileLocation& folder);        // F / Masthead
  static FileLocation SiteAlternateMastheadLocation(const FileLocation& folder);  // F / masthead
  static FileLocation SiteIconLocation(const FileLocation& folder);            // F / siteicon.bmp
  static FileLocation SiteSmallIconLocation(const FileLocation& folder);       // F / siteicos.bmp
  static FileLocation SiteLargeIconLocation(const FileLocation& folder);       // F / siteicol.bmp
  static FileLocation SiteProfileLocation(const FileLocation& folder);         // F / SiteVars
  static FileLocation SiteProfileFileLocation(const FileLocation& folder);     // F / Profile.htm
  static FileLocation TempProfileFileLocation(const FileLocation& folder);     // F / __ofile.htm
  static FileLocation SiteComplianceDoc(const FileLocation& folder, const char* name);  // F / __Compliance / name
  static FileLocation LocalSiteFile(const FileLocation& folder, const char* name);      // F / name
  static FileLocation StageLocation(const FileLocation& folder, const char* name);      // F / name
  // F / (simple name of file) + ".dat", or + ".tmp".
  static FileLocation GetNotationFileLocation(const FileLocation& folder, const FileLocation& file);
  static FileLocation GetTempNotationFileLocation(const FileLocation& folder, const FileLocation& file);
  // F / "__" + the next value of the temporary HTML counter + ".htm"; the
  // number does not enter the name.
  static FileLocation SiteTempHTMLFileLocation(const FileLocation& folder, unsigned long number);

  // Log folder / yyyymmdd.log and .bkg: the year at least 4 digits (never
  // cut), month and day 2 digits each.
  static FileLocation GetLogFileLocation(const DateRecord& date);
  static FileLocation GetBackupLogFileLocation(const DateRecord& date);
  // n = the leading decimal digits of the location's name; year n / 10000,
  // month (n mod 10000) / 100, day n mod 100. A name that does not start
  // with a digit, or whose digits exceed 2147483647, gives 0, 0, 0. Nothing
  // else is validated.
  static void GetDateFromNameInFileLocation(const FileLocation& location, unsigned long& year,
                                            unsigned long& month, unsigned long& day);

  // The name begins with "__" but not with "__ok" (ignoring case).
  static bool IsReservedFileLocation(const FileLocation& location);
  // The name is siteicon.bmp, siteicol.bmp or siteicos.bmp (ignoring case).
  static bool IsSiteIconFile(const FileLocation& location);

  // The folder name for a new site: the name of the site map's entry for
  // the URL when there is one; otherwise the last path component of the
  // name (or of the URL text when the name is empty), cut before its first
  // ".", trimmed and cleaned to the allowed characters, "Unnamed" when
  // nothing is left, never a reserved name, and made unique against the
  // site map with ".0" to ".1000"; the empty text when all are taken.
  static Stringy CreateSiteNameFromMasthead(ConstData urlText, const Stringy& name,
                                            const SiteNameDirectory& siteMap);
  // The text after the last "/" or backslash; the whole text without either.
  static Stringy ConditionNameComponent(const Stringy& name);
  static ConstData GetTechSupportSiteName();

  // MakeFileLocation(folder) / ("__" + name).
  static FileLocation MakeTempFileLocation(const char* folder, const char* name);

  // Reads the location's status first (FileItemError when it is missing),
  // then the directory part of its path + "/" + name.
  static Stringy SiblingLocator(const FileLocation& location, const char* name);
};

// Data folder / ("__" + prefix + the next value of the temporary data file
// counter), with anything already there removed.
void TemporaryClientDataFileLocation(FileLocation& result, const char* prefix);

// A fresh temporary location ("__" + counter) in the temporary folder, with
// anything left there removed.
FileLocation LocationForTemporaryFile();

// The text before the last "/" of the path; the empty text when it holds
// none, and for null. The result lives in a buffer of the calling thread that
// its next call overwrites.
const char* DirectoryName(const char* path);
