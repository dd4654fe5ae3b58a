/*
 * Keeps the list of analysis properties and decides when their values are due for reporting. Sites
 * are stored once by URL and properties refer to them by position. A refresh runs Invalidate, then
 * marks the properties that are still wanted, then calls RemoveUnreferenced to drop the rest.
 * Lists with answer IDs find their properties by aid and belong to the master action site; the
 * others use property IDs within one analysis of one site.
 */
#include "AnalysisProperty.h"

#include <algorithm>
#include <string>

#include "Site.h"
#include "StoragePath.h"
#include "URL.h"

namespace {

std::int64_t PeriodNumber(const Instant& t, const Instant& base, const TimeInterval& interval) {
  return (t - base) / interval;
}

bool SameBytes(const Stringy& a, ConstData b) {
  return a.GetLength() == b.Length() && std::equal(b.Chars(), b.Chars() + b.Length(), a.Text());
}

}  // namespace

AnalysisProperty::AnalysisProperty(unsigned long aid_, unsigned long siteIndex_, unsigned long remedonID_,
                                   unsigned long propertyID_, bool keepStatistics_)
    : aid(static_cast<std::uint32_t>(aid_)),
      siteIndex(static_cast<std::uint32_t>(siteIndex_)),
      remedonID(static_cast<std::uint32_t>(remedonID_)),
      propertyID(static_cast<std::uint32_t>(propertyID_)),
      keepStatistics(keepStatistics_) {}

bool AnalysisProperty::TimeToEvaluate(const Instant& now, const Instant& base) const {
  if (!HasInterval()) return true;
  const TimeInterval interval = EvaluationInterval();
  // Compares period numbers and not the time passed. With base 0 and interval 10, a report at 20
  // is not due again at 29 but is at 30, and one made at 29 would be due at 30 as well.
  return PeriodNumber(lastReportTime, base, interval) != PeriodNumber(now, base, interval);
}

void AnalysisProperty::CalculateAndSetlastReportTime(const Instant& now, const Instant& base) {
  if (!HasInterval()) {
    lastReportTime = now;
    return;
  }
  const TimeInterval interval = EvaluationInterval();
  // Rounds down to the start of the period, so with base 0 and interval 10 a report at 37 is
  // stored as 30.
  lastReportTime = base + interval * PeriodNumber(now, base, interval);
}

bool operator<(const AnalysisProperty& a, const AnalysisProperty& b) {
  // The aid decides when both sides have one; otherwise the order is by remedonID and then
  // propertyID.
  if (a.aid != 0 && b.aid != 0) return a.aid < b.aid;
  if (a.remedonID != b.remedonID) return a.remedonID < b.remedonID;
  return a.propertyID < b.propertyID;
}

AnalysisPropertyList::AnalysisPropertyList(bool haveAnswerIDs_, const Stringy& siteURL_, unsigned long analysisID_)
    : haveAnswerIDs(haveAnswerIDs_), siteURL(siteURL_), analysisID(static_cast<std::uint32_t>(analysisID_)) {}

void AnalysisPropertyList::Reset() {
  // Sites and properties are cleared together, because siteIndex is a position in m_sites.
  m_sites.clear();
  properties.clear();
}

// Compares bytes exactly, so two spellings of one URL become two sites. An unknown URL is appended
// if add is set and throws NoSuchSite if not.
unsigned long AnalysisPropertyList::FindSiteIndexFromURL(ConstData url, bool add) {
  for (std::size_t i = 0; i < m_sites.size(); ++i) {
    if (SameBytes(m_sites[i], url)) return i;
  }
  if (!add) throw NoSuchSite();
  m_sites.emplace_back(url);
  return m_sites.size() - 1;
}

bool AnalysisPropertyList::ExistsProperty(unsigned long aid, bool mark) {
  for (AnalysisProperty& property : properties) {
    if (property.aid != aid) continue;
    // The mark is what saves the property from RemoveUnreferenced.
    if (mark) property.referenced = true;
    return true;
  }
  return false;
}

bool AnalysisPropertyList::IsStatisticalProperty(unsigned long id) const {
  for (const AnalysisProperty& property : properties) {
    // A property without an aid is matched by its property ID, the others by aid.
    if ((property.aid == 0 && property.propertyID == id) || property.aid == id) return property.keepStatistics;
  }
  return false;
}

void AnalysisPropertyList::AddAnalysisProperty(unsigned long aid, const ConstData& url, unsigned long remedonID,
                                               unsigned long propertyID, bool keepStatistics) {
  const unsigned long index = FindSiteIndexFromURL(url, true);
  properties.emplace_back(aid, index, remedonID, propertyID, keepStatistics);
}

// Updates the property that matches on all three keys. If there is none, one is added when isNew
// is set or when the same remedonID is already known on this site, meaning the analysis gained a
// property. Lists with answer IDs get no additions here. An unknown site without isNew leaves the
// list as it was, since the exception is swallowed.
void AnalysisPropertyList::SetMatchingPropertyItems(bool isNew, const char* url, unsigned long remedonID,
                                                    unsigned long propertyID, bool keepStatistics,
                                                    const TimeInterval& interval, const Range<unsigned long>& body,
                                                    const Instant& fileTime) {
  try {
    const unsigned long index = FindSiteIndexFromURL(ConstData(url), isNew);
    bool known = false;
    if (!isNew) {
      for (AnalysisProperty& property : properties) {
        if (property.remedonID != remedonID || property.siteIndex != index) continue;
        // Set before the property ID is compared, so a sibling property is enough to show that the
        // analysis is known.
        if (!haveAnswerIDs) known = true;
        if (property.propertyID != propertyID) continue;
        property.evaluationInterval = interval;
        property.bodyRange = body;
        property.keepStatistics = keepStatistics;
        // The analysis' file changed: the property counts as never reported.
        if (property.fileTime.Microseconds() != 0 && property.fileTime != fileTime) property.lastReportTime = Instant(0);
        property.fileTime = fileTime;
        property.current = true;
        if (property.aid == 0 && !haveAnswerIDs) property.referenced = true;
        return;
      }
    }
    if (haveAnswerIDs || !(isNew || known)) return;
    properties.emplace_back(0, index, remedonID, propertyID, keepStatistics);
    AnalysisProperty& added = properties.back();
    added.evaluationInterval = interval;
    added.bodyRange = body;
    added.fileTime = fileTime;
    added.current = true;
  } catch (...) {
  }
}

void AnalysisPropertyList::SetPropertyOverrideResult(unsigned long remedonID, unsigned long propertyID,
                                                     const ConstData& url, bool hasInterval,
                                                     const TimeInterval& interval, bool hasKeepStatistics,
                                                     bool keepStatistics) {
  try {
    const unsigned long index = FindSiteIndexFromURL(url, false);
    for (AnalysisProperty& property : properties) {
      if (property.remedonID != remedonID || property.propertyID != propertyID || property.siteIndex != index) continue;
      // The interval goes into a field of its own, while keepStatistics is overwritten and lasts
      // until SetMatchingPropertyItems sets it again.
      if (hasInterval) property.overrideInterval = interval;
      if (hasKeepStatistics) property.keepStatistics = keepStatistics;
      property.overridden = true;
      return;
    }
  } catch (...) {
  }
}

void AnalysisPropertyList::SetLastReported(bool answerIDs, unsigned long key, const Instant& reportTime,
                                           const Instant& fileTime) {
  for (AnalysisProperty& property : properties) {
    if ((answerIDs ? property.aid : property.propertyID) != key) continue;
    // A report counts only if it was made from the same version of the file. With a stored file
    // time of 500 and a given one of 400, the property becomes unreported.
    property.lastReportTime = property.fileTime == fileTime ? reportTime : Instant(0);
    property.fileTime = fileTime;
    return;
  }
}

void AnalysisPropertyList::Invalidate() {
  for (AnalysisProperty& property : properties) property.referenced = false;
}

bool AnalysisPropertyList::NeedToEvaluate(const Instant& now, const Instant& base) const {
  for (const AnalysisProperty& property : properties) {
    if (!property.current || Key(property) == 0) continue;
    // HasInterval is tested first because TimeToEvaluate answers true without an interval, which
    // would make a property that was reported once due on each check.
    if (property.NeverReported() || (property.HasInterval() && property.TimeToEvaluate(now, base))) return true;
  }
  return false;
}

void AnalysisPropertyList::RemoveUnreferenced() {
  properties.remove_if([](const AnalysisProperty& property) { return !property.referenced; });
}

void AnalysisPropertyList::Sort() { properties.sort(); }

// Returns null only for a list with answer IDs when there is no master action site; an unknown
// site URL throws instead.
Site* AnalysisPropertyList::GetSite() const {
  if (haveAnswerIDs) return MasterActionSite();
  Site* site = Site::FindSite(URL(ConstData(siteURL.Text(), siteURL.GetLength())));
  if (!site) throw NoSuchSite();
  return site;
}

FileLocation AnalysisPropertyList::BuildFileLocation(const char* name) const {
  if (haveAnswerIDs) return FileLocation(StoragePath::GetGlobalLocation(), name);
  // The analysis ID keeps analyses of one site apart: name "x" with ID 12 gives "x_12".
  const std::string local = std::string(name) + "_" + std::to_string(analysisID);
  return FileLocation(StoragePath::SiteDataLocation(GetSite()->GetFolder()), local.c_str());
}

Site* MasterActionSite() {
  for (Site* site = Site::list; site; site = site->GetNext()) {
    if (site->IsMasterDivadeVovo()) return site;
  }
  return nullptr;
}
