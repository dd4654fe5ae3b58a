// PropertyManager: owns the property lists (the global list of properties
// referenced by the action sites' analyses, and one list per activated
// analysis), brings them in line with the content before each report,
// evaluates the due properties into the report, and records after an
// accepted report what was reported.
//
// A rebuild runs in three stages (analyses, the analyses they reference, the
// override files), each only when the SHA-1 fingerprint of what it reads
// changed (paths and recorded modification times), so a rebuild without
// content changes opens no content file. The first rebuild, and the first
// after the activations flag changed, restores the saved report times, so a
// property is not reported again before its period ends across a restart.
//
// Results of one list are collected in memory in front of "__resultmp" and
// written only when they are reported: always in a full report, when the
// list has a statistical property, or when they differ from "__results".
// After the post UpdateReported moves "__resultmp" over "__results" and
// stamps the evaluated properties. An evaluation that was interrupted (a
// control command waiting) keeps the property's previous answers and leaves
// it due. The clock for the base of the period grid at start goes through
// s_now. Main thread only.
#pragma once

#include <cstdint>
#include <list>

#include "AnalysisProperty.h"
#include "Instant.h"
#include "Stringy.h"

class MemoryFile;
class MemoryFileCloser;
class MessageLocation;
class ReportFile;

// The list of one activated analysis.
struct AnalysisTemplate {
  AnalysisTemplate(const Stringy& url, unsigned long id)
      : siteURL(url), remedonID(static_cast<std::uint32_t>(id)), list(false, url, id) {}
  Stringy siteURL;
  std::uint32_t remedonID;
  bool present = true;
  AnalysisPropertyList list;
};

class PropertyManager {
public:
  static PropertyManager& The();
  ~PropertyManager();
  PropertyManager(const PropertyManager&) = delete;
  PropertyManager& operator=(const PropertyManager&) = delete;

  bool PrepareToEvaluateProperties(const Instant& now, bool activations);
  void EvaluateProperties(bool full, bool evaluateAll, ReportFile& report);
  void UpdateReported();
  void PurgeRevisedQuestionResults();

  // The analysis message of a site URL and message id: the first advice
  // list entry that is leaf and complete. SiteNotFoundError,
  // RemedonNotFoundError.
  static const MessageLocation& FindRemedonLocation(ConstData siteURL, unsigned long id);

  AnalysisPropertyList& GlobalList();
  std::list<AnalysisTemplate>& ActivatedAnalyses();
  const Instant& Base() const;
  const Instant& Now() const;
  bool ReplaceColumns() const;

  // Seam: the clock (microseconds) that sets the base at start; null: the
  // real clock.
  static std::int64_t (*s_now)();
  // Empties every list and starts over as at program start, with this base.
  static void ResetForTests(const Instant& base);

private:
  PropertyManager() = default;
  void Rebuild();
  // One list's results into the memory file; whether it has a statistical
  // property.
  bool EvaluateList(AnalysisPropertyList& list, bool evaluateAll, MemoryFileCloser& out, MemoryFile& memory,
                    const FileLocation& finalResults);
};
