// Analysis properties: the questions of the action site's analyses whose
// answers the agent reports again and again, once per evaluation period.
//
// AnalysisProperty is one property; AnalysisPropertyList keeps the
// properties of one list (the global list of referenced properties, keyed by
// answer id, or the list of one activated analysis, keyed by property id)
// with the table of their site URLs, and names the list's three files: the
// saved property list "__PropertyList", the results last reported
// "__results" and the results being made "__resultmp" (in the global folder
// for the global list, "__Local" of the analysis' site with "_<id>" added
// otherwise). Lists keep their elements in place: inserting or erasing one
// property moves no other. Main thread only.
//
// Period arithmetic: the period number of a time t is (t - base) / interval,
// truncated toward zero. A property with an interval is due at most once per
// period of the grid that starts at base; one without an interval is always
// due (callers test NeverReported first).
#pragma once

#include <cstdint>
#include <list>
#include <vector>

#include "Data.h"
#include "Exceptions.h"
#include "FileLocation.h"
#include "Instant.h"
#include "Range.h"
#include "Stringy.h"

class Site;

// The site a list or a property names is not listed.
DECLARE_EXCEPTION(NoSuchSite, DebuggableException);
// The analysis message of a property: its site or the message itself is
// not in the advice list.
DECLARE_EXCEPTION(SiteNotFoundError, DebuggableException);
DECLARE_EXCEPTION(RemedonNotFoundError, DebuggableException);

class AnalysisProperty {
public:
  AnalysisProperty(unsigned long aid, unsigned long siteIndex, unsigned long remedonID, unsigned long propertyID,
                   bool keepStatistics);

  bool HasInterval() const { return EvaluationInterval().Microseconds() != 0; }
  TimeInterval EvaluationInterval() const { return overridden ? overrideInterval : evaluationInterval; }
  bool NeverReported() const { return lastReportTime.Microseconds() == 0; }
  bool TimeToEvaluate(const Instant& now, const Instant& base) const;
  // lastReportTime = the start of the period that holds now (now itself
  // without an interval).
  void CalculateAndSetlastReportTime(const Instant& now, const Instant& base);

  std::uint32_t aid;
  std::uint32_t siteIndex;
  std::uint32_t remedonID;
  std::uint32_t propertyID;
  bool keepStatistics;
  bool referenced = true;
  TimeInterval evaluationInterval{0};
  Range<unsigned long> bodyRange{0, 0};
  Instant fileTime{0};
  bool current = false;
  TimeInterval overrideInterval{0};
  bool overridden = false;
  Instant lastReportTime{0};
  bool evaluated = false;
};

// Smaller aid first when both have one; else by remedonID, then propertyID.
bool operator<(const AnalysisProperty& a, const AnalysisProperty& b);

class AnalysisPropertyList {
public:
  explicit AnalysisPropertyList(bool haveAnswerIDs, const Stringy& siteURL = Stringy(), unsigned long analysisID = 0);

  void Reset();
  // The index of the URL in the site table; unknown: appended with add,
  // NoSuchSite without.
  unsigned long FindSiteIndexFromURL(ConstData url, bool add);
  bool ExistsProperty(unsigned long aid, bool mark);
  bool IsStatisticalProperty(unsigned long id) const;
  void AddAnalysisProperty(unsigned long aid, const ConstData& siteURL, unsigned long remedonID,
                           unsigned long propertyID, bool keepStatistics);
  // One property part of an analysis message; every failure leaves the list
  // as it stands at that point.
  void SetMatchingPropertyItems(bool isNew, const char* siteURL, unsigned long remedonID, unsigned long propertyID,
                                bool keepStatistics, const TimeInterval& interval, const Range<unsigned long>& body,
                                const Instant& fileTime);
  void SetPropertyOverrideResult(unsigned long remedonID, unsigned long propertyID, const ConstData& siteURL,
                                 bool hasInterval, const TimeInterval& interval, bool hasKeepStatistics,
                                 bool keepStatistics);
  void SetLastReported(bool haveAnswerIDs, unsigned long key, const Instant& reportTime, const Instant& fileTime);
  void Invalidate();
  bool NeedToEvaluate(const Instant& now, const Instant& base) const;
  // Drops the properties the last rebuild did not see again.
  void RemoveUnreferenced();
  void Sort();

  // The action site for the global list, else the list's site; NoSuchSite.
  Site* GetSite() const;
  FileLocation BuildFileLocation(const char* name) const;
  FileLocation GetPropertyListFileLocation() const { return BuildFileLocation("__PropertyList"); }
  FileLocation GetFinalResultsFileLocation() const { return BuildFileLocation("__results"); }
  FileLocation GetTemporaryResultsFileLocation() const { return BuildFileLocation("__resultmp"); }

  // The key of a property in this list: aid or propertyID.
  std::uint32_t Key(const AnalysisProperty& property) const {
    return haveAnswerIDs ? property.aid : property.propertyID;
  }
  const Stringy& SiteURLAt(unsigned long index) const { return m_sites.at(index); }
  const std::vector<Stringy>& Sites() const { return m_sites; }

  std::list<AnalysisProperty> properties;
  bool haveAnswerIDs;
  Stringy siteURL;
  std::uint32_t analysisID;

private:
  std::vector<Stringy> m_sites;
};

// The master action site of Site::list, or null.
Site* MasterActionSite();
