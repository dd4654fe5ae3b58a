// Site: one subscribed content site, and the process-wide list of them.
//
// Every Site object is in Site::list from the end of its construction to
// destruction, kept sorted by name (a new site goes before the first site
// whose name is greater, else at the end); a construction that fails leaves
// no site in the list. A site made with the full constructor owns a folder
// below the data folder ("__Local" with its "Tmp" notation folder and "Get"
// gather folder, and "__Download"; real folders, a link planted in the place
// of one is removed, never followed) and an entry in the site map; its
// state survives restarts in its site data file ("__Local/SiteData", see
// SiteDataFile.h), which Save writes and Site::Load reads. The two-argument
// constructor makes a detached site, with no folders and no site map entry,
// for code that only needs the list.
//
// Saving writes "__Local/SiteTemp", forces it to the disk, renames it over
// the site data file and forces the folder, so a crash leaves the old file
// or the new one whole (a save that fails removes its temporary). The
// notation records of a content file whose notation file did not change
// since the last save are copied from the file that save wrote
// (SavedNotationBlocks), so a save reads only the notation files that
// changed. Main thread only; the list has no lock.
#pragma once

#include <cstdint>

#include "Exceptions.h"
#include "FileLocation.h"
#include "FileReader.h"
#include "Instant.h"
#include "MessageFileIndex.h"
#include "SavedNotationBlocks.h"
#include "SiteMap.h"
#include "SiteType.h"
#include "Stringy.h"
#include "URL.h"

#include "NotationFile.h"

class Site;
class MessageFile;
class Masthead;
class GuardReceiverBase;

// What a site needs of the advice list, which lives above the sites: the
// agent installs it in Site::adviceList (null: no advice list, nothing to
// restore into or take out of it).
class SiteAdviceList : public NotationRestoreTarget {
public:
  // Removes the file's messages.
  virtual void Problematic(MessageFile& file, bool fromWalk) = 0;
  // Writes the site's changed cached notations into their notation files.
  virtual void FlushDirty(const Site& site) = 0;
  // The old-format clean-up of a loaded site's action state.
  virtual void ClearActionStateType(Site& site) = 0;
};

// The site URL holds no "/".
DECLARE_EXCEPTION(BadSiteURL, DebuggableException);
// A side-lined content file's record lists more than 3 fingerprints.
DECLARE_EXCEPTION(SideLinedStateTooManyFingerprints, FormatError);
// The masthead's relevance did not hold on this computer.
DECLARE_EXCEPTION(MastheadNotRelevant, DebuggableException);

using GatherAfterActionFlags = std::uint32_t;

// What the site keeps of its gathers and of background evaluation.
struct SiteStatistics {
  Instant m_startDate;
  // 0: never gathered.
  Instant m_lastGather;
  Instant m_lastScheduled;
  // Total evaluation time spent on the site.
  TimeInterval m_processingTime;
  // Completed evaluation passes over the site.
  std::uint32_t m_evaluationCount = 0;
  bool m_lastSyncSucceeded = true;
  // Consecutive failed syncs.
  std::uint32_t m_gatherFailures = 0;
  // A multiplier of the repeat period for the gather scheduler.
  std::uint32_t m_gatherRepeatCount = 0;
};

// When a site is gathered: option 0 by the publisher's repeat, 1 by the
// user's; both in seconds.
struct SiteSchedule {
  ScheduleOption m_option = 0;
  std::uint32_t m_userRepeat = 86400;
  std::uint32_t m_publisherRepeat = 86400;

  // The three words, big-endian, in this order.
  void Write(class FileWriter& writer) const;
  void Read(FileReader& reader);

  // The table of repeat choices: 11 rows from "Fifteen Minutes" to "Two
  // Months". Indices past the table give "Day"; seconds past every row give
  // the last index; a description that begins with no row gives a day.
  static unsigned long GetRepeatSelectionCount();
  static unsigned long GetRepeatSecondsFromIndex(unsigned long index);
  static const char* GetRepeatDescriptionFromIndex(unsigned long index);
  static unsigned long GetRepeatIndexFromSeconds(unsigned long seconds);
  static unsigned long GetRepeatSecondsFromDescription(const char* text);
};

class Site {
public:
  // A detached site: joins Site::list, makes no folder and no site map entry.
  Site(const Stringy& name, const URL& url);
  // Creates the site's folders and its site map entry, then joins Site::list.
  Site(const Stringy& name, const URL& url, const SiteType& type, bool keep, const Stringy& senderText);
  // Takes the messages of its content files out of the advice list,
  // destroys the content file objects (their notation files go with them),
  // leaves Site::list and removes its working files: the notation folder,
  // the download folder's tree and the site folder's reserved HTML files.
  // The site data file, the content files and the masthead copy stay.
  virtual ~Site();
  Site(const Site&) = delete;
  Site& operator=(const Site&) = delete;

  // A new site with the keep flag clear; null when the name is not
  // available.
  static Site* CreateSite(const SiteType& type, const URL& url, const char* name, const char* senderText);
  // False for a null or empty name and for the name of a listed site
  // (ignoring case).
  static bool SiteNameAvailable(const char* name);
  // Loads the named site from its site data file; null when its masthead
  // names another URL (the site is then deleted with its folder). Throws
  // FormatError, MastheadNotRelevant, the masthead's and the file errors;
  // a site built before the failure stays listed: DropFailedSite removes it.
  static Site* Load(const Stringy& name, const Site* master);
  // Destroys the listed site of that name (ignoring case), if any, keeping
  // everything its site data file needs on the disk. For callers whose
  // Load threw.
  static void DropFailedSite(const Stringy& name);
  static Site* FindSite(const URL& url);
  // Destroys the site, deletes everything below its folder and removes its
  // site map entry.
  static void DeleteSite(Site& site);
  // Destroys every site whose keep flag is clear; every site.
  static void ReleaseAll();
  static void DestroyAll();

  // Writes the site data file with the order number of the site's site map
  // entry (nothing when it has none), or with the given one.
  void Save();
  void Save(unsigned long orderNumber);

  const Stringy& GetName() const { return m_name; }
  const URL& GetURL() const { return m_url; }
  const SiteType& GetType() const { return m_type; }
  const Stringy& GetSenderText() const { return m_senderText; }
  const Stringy& GetDisplayName() const { return m_displayName; }
  std::uint32_t GetMastheadType() const { return m_mastheadType; }
  bool GetKeep() const { return m_keep; }
  std::uint8_t GetCarriedByte() const { return m_carriedByte; }
  // The URL text with its fragment, percent-decoded; computed on first use.
  const Stringy& SiteLocatorDecoded() const;
  // The text after the last "/" of the URL; BadSiteURL without one.
  Stringy SiteTag() const;
  const SiteStatistics& GetStatistics() const { return m_statistics; }
  const SiteSchedule& GetSchedule() const { return m_schedule; }
  Site* GetNext() const { return m_next; }
  const SiteMap* GetSiteMap() const { return m_siteMap; }

  bool IsAnyDivadeVovo() const { return m_type.IsAction(); }
  bool IsMasterDivadeVovo() const { return m_type.IsAction() && !m_type.IsOperator(); }
  bool IsOperatorSite() const { return m_type.IsOperator(); }
  bool IsCustomSite() const { return m_type.IsCustom(); }
  const Stringy& GetOperatorName() const { return m_type.GetOperatorName(); }
  std::uint32_t GetOperatorSequenceNumber() const { return m_type.GetSequenceNumber(); }
  void SetMasterActionType() { m_type.SetMasterActionType(); }

  // Called by the background evaluation after each pass over the site.
  void AddProcessingTime(const TimeInterval& time) { m_statistics.m_processingTime += time; }
  void FinishedSiteEvaluation() { ++m_statistics.m_evaluationCount; }

  // The version of the site's content the agent holds; also in the site map.
  void SetVersion(std::uint32_t version);
  std::uint32_t GetVersion() const { return m_version; }
  void SetRequiredVersion(std::uint32_t version) { m_requiredVersion = version; }
  std::uint32_t GetRequiredVersion() const { return m_requiredVersion; }

  void FinishedSync(bool ok);
  void MarkForAutomaticGather();
  void FixInvalidGatherDates();
  void SetLastScheduled(const Instant& time);
  // ORs the flags in; 0 clears them.
  void SetActionAfterGather(GatherAfterActionFlags flags);
  GatherAfterActionFlags GetActionAfterGather() const { return m_afterGather; }
  const Instant& GetMarkTime() const { return m_markTime; }
  void SetMarkTime(const Instant& time) { m_markTime = time; }
  const Instant& GetLastCounted() const { return m_lastCounted; }
  void SetLastCounted(const Instant& time) { m_lastCounted = time; }
  bool GetEvaluationFlag() const { return m_evaluationFlag; }
  void SetEvaluationFlag(bool value) {
    if (value != m_evaluationFlag) m_dirty = true;
    m_evaluationFlag = value;
  }

  // Set when the network may have come back: the next gather pass gathers
  // the site before its retry time.
  void SetNonTimerGatherFlag(bool value) { m_nonTimerGather = value; }
  bool GetNonTimerGatherFlag() const { return m_nonTimerGather; }

  void SetSiteLocator(const URL& url);
  void SetPublisherRepeat(unsigned long seconds);
  void SetUserRepeat(unsigned long seconds);
  void SetScheduleOption(ScheduleOption option);

  // The site's folders.
  const FileLocation& GetFolder() const { return m_folder; }
  const FileLocation& GetLocalFolder() const { return m_localFolder; }
  FileLocation GetNotationFolder() const { return m_notationFolder; }
  const FileLocation& GetGatherFolder() const { return m_gatherFolder; }
  const FileLocation& GetDownloadFolder() const { return m_downloadFolder; }
  // Moves a detached site to a folder: the folders below follow, and the
  // local and notation folders are created when missing.
  void SetFolder(const FileLocation& folder);
  // Action sites hand their relevant actions to the action manager; a site
  // made with an action type is one from the start.
  void SetActionSite(bool value) { m_actionSite = value; }
  bool IsActionSite() const { return m_actionSite; }

  // The content files, newest first; a MessageFile links and unlinks itself.
  // FindMessageFile looks the location up in the site's index of them.
  MessageFile* FirstMessageFile() const { return m_firstMessageFile; }
  void LinkMessageFile(MessageFile& file);
  void UnlinkMessageFile(MessageFile& file);
  // Dirty; null when that content file's notation file is already listed.
  MessageFile* AddMessageFile(const FileLocation& location);
  MessageFile* FindMessageFile(const FileLocation& location) const;
  // Dirty; destroys the content file object (its notation file goes with it).
  void DeleteMessageFile(MessageFile* file);
  // A content file's side-lined state changed.
  void MessageFileChanged() { m_dirty = true; }
  std::uint32_t MessageFileCount() const;
  // Content files marked missing that are not side-lined.
  std::uint32_t FileMissingCount() const;

  // The site's data must be saved again.
  void SetDirty() { m_dirty = true; }
  bool IsDirty() const { return m_dirty; }

  // For a site loaded from a version 1.0.5 or 1.0.6 file: its complete
  // leaf and group-leader messages that are relevant or have a false date
  // get the user-notify flag, and their notations lose the type bits.
  void ClearActionStateType();

  // The first site, null when there is none.
  static Site* list;
  // Set by the agent at start-up (null: nothing): a debug-log line with its
  // detail, and the notice that a loaded site's data changed.
  static void (*debugLog)(const char* text, const char* detail);
  static void (*siteDataChanged)(Site& site);
  static SiteAdviceList* adviceList;
  // The guard that tests a masthead copy's relevance when a site loads;
  // null: a masthead counts as relevant.
  static GuardReceiverBase* (*mastheadGuard)();

  // The display name and masthead type a masthead gives the site (a site
  // made from a masthead takes them too).
  void TakeMastheadValues(const Masthead& masthead);

private:
  // Loads the masthead copy of a content or master action site and takes
  // its values; false when it names another URL.
  bool CheckMasthead();
  void JoinList();
  void SetFolders(const FileLocation& folder);
  void ReadContentFiles(FileReader& reader, bool olderRecords);
  void WriteFile(std::uint32_t orderNumber);

  const SiteMap* m_siteMap = nullptr;
  FileLocation m_folder;
  FileLocation m_localFolder;
  FileLocation m_notationFolder;
  FileLocation m_gatherFolder;
  FileLocation m_downloadFolder;
  Site* m_next = nullptr;
  MessageFile* m_firstMessageFile = nullptr;
  MessageFileIndex m_fileIndex;
  // What the last save wrote where, so that the next copies what did not
  // change.
  SavedNotationBlocks m_savedBlocks;
  Stringy m_name;
  URL m_url;
  SiteType m_type;
  bool m_keep = true;
  std::uint8_t m_carriedByte = 0;
  bool m_evaluationFlag = true;
  std::uint32_t m_version = 0;
  std::uint32_t m_requiredVersion = 0;
  Stringy m_senderText;
  Stringy m_displayName;
  mutable Stringy m_decodedURL;
  mutable bool m_decodedURLKnown = false;
  std::uint32_t m_mastheadType = 0;
  SiteStatistics m_statistics;
  SiteSchedule m_schedule;
  Instant m_markTime;
  GatherAfterActionFlags m_afterGather = 0;
  bool m_nonTimerGather = false;
  Instant m_lastCounted;
  bool m_dirty = false;
  bool m_actionSite = false;
  bool m_detached = true;
};
