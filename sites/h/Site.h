// Site: one subscribed content site, and the process-wide list of them.
//
// Every Site object is in Site::list from construction to destruction, kept
// sorted by name (a new site goes before the first site whose name is
// greater, else at the end). So far a site carries its name, its URL, its
// version, statistics of background evaluation and the non-timer gather
// flag; it creates no folders, keeps no site-map entry and reads or writes no site
// data file yet. It keeps its content files (newest first) and where their
// notation files go. Main thread only; the list has no lock.
#pragma once

#include <cstdint>

#include "FileLocation.h"
#include "Instant.h"
#include "Stringy.h"
#include "URL.h"

class Site;
class MessageFile;

// What the background evaluation adds up for a site.
struct SiteStatistics {
  // Total evaluation time spent on the site.
  TimeInterval m_processingTime;
  // Completed evaluation passes over the site.
  std::uint32_t m_evaluationCount = 0;
};

class Site {
public:
  // Joins Site::list.
  Site(const Stringy& name, const URL& url);
  // Leaves Site::list and destroys its content files.
  ~Site();
  Site(const Site&) = delete;
  Site& operator=(const Site&) = delete;

  const Stringy& GetName() const { return m_name; }
  const URL& GetURL() const { return m_url; }
  // The URL text with its fragment, percent-decoded; computed on first use.
  const Stringy& SiteLocatorDecoded() const;
  const SiteStatistics& GetStatistics() const { return m_statistics; }
  Site* GetNext() const { return m_next; }

  // Called by the background evaluation after each pass over the site.
  void AddProcessingTime(const TimeInterval& time) { m_statistics.m_processingTime += time; }
  void FinishedSiteEvaluation() { ++m_statistics.m_evaluationCount; }

  // The version of the site's content the agent holds; 0 until gathering
  // sets one.
  void SetVersion(std::uint32_t version) { m_version = version; }
  std::uint32_t GetVersion() const { return m_version; }

  // Set when the network may have come back: the next gather pass gathers
  // the site before its retry time.
  void SetNonTimerGatherFlag(bool value) { m_nonTimerGather = value; }
  bool GetNonTimerGatherFlag() const { return m_nonTimerGather; }

  // The site's folder; the notation files lie in its "Tmp" folder.
  void SetFolder(const FileLocation& folder) { m_folder = folder; }
  const FileLocation& GetFolder() const { return m_folder; }
  FileLocation GetNotationFolder() const;
  // Action sites hand their relevant actions to the action manager.
  void SetActionSite(bool value) { m_actionSite = value; }
  bool IsActionSite() const { return m_actionSite; }

  // The content files, newest first; a MessageFile links and unlinks itself.
  MessageFile* FirstMessageFile() const { return m_firstMessageFile; }
  void LinkMessageFile(MessageFile& file);
  void UnlinkMessageFile(MessageFile& file);
  // Destroys the content file object (its notation file goes with it).
  void DeleteMessageFile(MessageFile* file);
  // A content file's side-lined state changed.
  void MessageFileChanged() { m_dirty = true; }
  // The site's data must be saved again.
  void SetDirty() { m_dirty = true; }
  bool IsDirty() const { return m_dirty; }

  // The first site, null when there is none.
  static Site* list;

private:
  Site* m_next = nullptr;
  Stringy m_name;
  URL m_url;
  mutable Stringy m_decodedURL;
  mutable bool m_decodedURLKnown = false;
  SiteStatistics m_statistics;
  bool m_nonTimerGather = false;
  std::uint32_t m_version = 0;
  FileLocation m_folder;
  bool m_actionSite = false;
  bool m_dirty = false;
  MessageFile* m_firstMessageFile = nullptr;
};
