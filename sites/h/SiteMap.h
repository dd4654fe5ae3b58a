// The site map: one entry per site folder whose site data file has a
// readable head, built at start-up before any Site exists and kept current
// by the sites through SiteMapHolder's setters.
//
// The list is sorted by order number, then by name; SiteMapHolder::instance
// counts every insertion and removal, so a reader that walks the list
// between calls can notice a change. Names are matched ignoring ASCII case.
// Main thread only; no locks.
#pragma once

#include <cstdint>

#include "FileLocation.h"
#include "Instant.h"
#include "SiteType.h"
#include "StoragePath.h"
#include "Stringy.h"
#include "URL.h"

// How a site's gathers are timed: 0 by the publisher's repeat, 1 by the
// user's; the gather scheduler reads the other values.
using ScheduleOption = std::uint32_t;

class SiteMap {
public:
  SiteMap(const FileLocation& folder, const Stringy& name, const URL& url, const SiteType& type,
          unsigned long orderNumber, const Instant& startDate, const Instant& lastGather, ScheduleOption option,
          unsigned long version, unsigned long publisherRepeat, unsigned long userRepeat);
  SiteMap(const SiteMap&) = delete;
  SiteMap& operator=(const SiteMap&) = delete;

  // The URL text with fragment, percent-decoded.
  const Stringy& SiteLocatorDecoded() const;
  void SetSiteLocator(const URL& url);

  SiteMap* m_next = nullptr;
  FileLocation m_folder;
  Stringy m_name;
  URL m_url;
  SiteType m_type;
  std::uint32_t m_orderNumber;
  Instant m_startDate;
  Instant m_lastGather;
  ScheduleOption m_scheduleOption;
  std::uint32_t m_version;
  std::uint32_t m_publisherRepeat;
  std::uint32_t m_userRepeat;
  mutable Stringy m_decodedURL;
};

class SiteMapHolder {
public:
  // Reads the head of every site folder's data file into a fresh list. A
  // duplicate URL keeps the entry with the later last gather (the first
  // listed on a tie); with deleteBad the stale folder, and every folder
  // whose head cannot be read, is deleted (bad is told of the latter).
  // True when every head was read.
  static bool FindAll(bool deleteBad, void (*found)(const URL&, const Stringy&),
                      void (*bad)(const Stringy&, const URL&));
  // Fields 1 to 11 of the named site's data file; false when the file is
  // missing, foreign or damaged.
  static bool GetSiteLocatorFromSiteDataFile(const Stringy& name, URL& url, SiteType& type,
                                             unsigned long& orderNumber, Instant& startDate, Instant& lastGather,
                                             ScheduleOption& option, unsigned long& version,
                                             unsigned long& publisherRepeat, unsigned long& userRepeat);

  // The entry of this name when it has an equal URL and type; otherwise a
  // new one in place of any entry of that name.
  static const SiteMap* SiteAdded(const FileLocation& folder, const Stringy& name, const URL& url,
                                  const SiteType& type, unsigned long orderNumber, const Instant& startDate,
                                  const Instant& lastGather, ScheduleOption option, unsigned long version,
                                  unsigned long publisherRepeat, unsigned long userRepeat);
  static void SiteDeleted(const Stringy& name);

  // Setters by name; nothing when no entry has it.
  static void SetGatherState(const Stringy& name, const Instant& lastGather, unsigned long version);
  static void SetStartDate(const Stringy& name, const Instant& startDate);
  static void SetPublisherRepeat(const Stringy& name, unsigned long seconds);
  static void SetUserRepeat(const Stringy& name, unsigned long seconds);
  static void SetScheduleOption(const Stringy& name, ScheduleOption option);
  // The entry found by the old URL gets the new one.
  static void SetSiteLocator(const URL& oldURL, const URL& newURL);

  // The first entry with a non-empty URL equal to url (an empty url matches
  // nothing), or with the name ignoring case; null when none.
  static const SiteMap* SearchForSiteLocator(const URL& url) { return InternalSearchForSiteLocator(url); }
  static const SiteMap* SearchForSiteName(const Stringy& name) { return InternalSearchForSiteName(name); }

  // Inserts in order; removes and destroys (an entry not listed is left
  // alone).
  static void AddSiteMapToList(SiteMap* entry);
  static void DeleteSiteMapFromList(SiteMap* entry);
  static void ReleaseAll();

  static SiteMap* list;
  static std::uint32_t instance;
  // The entry whose site is being evaluated; cleared when it is removed.
  static SiteMap* currentSite;

private:
  static SiteMap* InternalSearchForSiteLocator(const URL& url);
  static SiteMap* InternalSearchForSiteName(const Stringy& name);
};

// The site map as the storage layout's folder-name rule asks about it.
class SiteMapDirectory : public SiteNameDirectory {
public:
  bool SiteNameForURL(ConstData urlText, Stringy& siteName) const override;
  bool HasSiteName(const Stringy& siteName) const override;
};
