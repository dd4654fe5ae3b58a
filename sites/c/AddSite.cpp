/*
 * Turns a masthead into a registered site, addressed in one of three ways: by the masthead's own
 * gather URL, by a custom tag, or by an operator's sequence number. The last two replace the final
 * path segment of the gather URL. GetSite drives the work once per AddSite: it picks the URL,
 * looks for a site already there, creates one if there is none, fills it from the masthead and
 * saves it. AddSite keeps only a pointer to the masthead, which must therefore outlive it.
 */
#include "AddSite.h"

#include <cstring>

#include "FileLocation.h"
#include "Masthead.h"
#include "Site.h"
#include "SiteMap.h"
#include "SiteType.h"
#include "StoragePath.h"

namespace {

constexpr char cDivadeVovo[] = "/divadevovo";
constexpr std::size_t cDivadeVovoLength = sizeof cDivadeVovo - 1;
constexpr char cOperatorSite[] = "opsite";

// The URL text up to (not including) its closing "divadevovo"; throws
// BadDivadevovoURL when it does not end in "/divadevovo" (any case).
ConstData DivadeVovoBase(const URL& url) {
  const ConstData text = url.TextWithFragment();
  // The length test comes first because the subtraction would wrap on a shorter text.
  if (text.Length() < cDivadeVovoLength ||
      CompareIgnoreCaseN(text.Chars() + text.Length() - cDivadeVovoLength, cDivadeVovo,
                         static_cast<std::uint32_t>(cDivadeVovoLength)) != 0) {
    throw BadDivadevovoURL();
  }
  return ConstData(text.m_start, text.Length() - (cDivadeVovoLength - 1));
}

URL Joined(ConstData base, const char* tail) {
  Stringy text(base);
  text += tail;
  return URL(ConstData(text.Text(), text.GetLength()));
}

bool IsAction(std::uint32_t type) { return type == cActionMasthead || type == cEvaluationActionMasthead; }

}  // namespace

bool HasCustomSitePrefix(ConstData tag) {
  const std::size_t prefix = sizeof cCustomSite - 1;
  return tag.Length() >= prefix && CompareIgnoreCaseN(tag.Chars(), cCustomSite, static_cast<std::uint32_t>(prefix)) == 0;
}

bool IsValidCustomSiteTag(ConstData tag) {
  if (!HasCustomSitePrefix(tag)) return false;
  for (std::size_t i = 0; i < tag.Length(); ++i) {
    // Unsigned, so that bytes from 128 up fail the upper bound instead of turning negative. The
    // lower bound also stops a zero byte before strchr, which would match it to the terminator.
    const unsigned char c = tag[i];
    if (c < 33 || c > 126 || std::strchr("/\\:*?<>|#", c)) return false;
  }
  return true;
}

URL BuildCustomSiteGatherURL(const URL& divadeVovoURL, const char* tag) {
  // The URL is checked before the tag, so when both are bad the caller gets BadDivadevovoURL.
  const ConstData base = DivadeVovoBase(divadeVovoURL);
  if (!tag || !IsValidCustomSiteTag(ConstData(tag))) throw BadSiteTag();
  return Joined(base, tag);
}

URL BuildOperatorGatherURL(const URL& divadeVovoURL, unsigned long sequenceNumber) {
  const ConstData base = DivadeVovoBase(divadeVovoURL);
  const Stringy tail = Stringy(cOperatorSite) + Stringy(sequenceNumber);
  return Joined(base, tail.Text());
}

AddSite::AddSite(const Masthead& masthead) : m_masthead(&masthead) {}

AddSite::AddSite(const Masthead& masthead, const char* customSiteTag)
    : m_masthead(&masthead), m_customSiteTag(customSiteTag) {}

AddSite::AddSite(const Masthead& masthead, const char* operatorName, unsigned long sequenceNumber)
    : m_masthead(&masthead), m_operatorName(operatorName), m_sequenceNumber(sequenceNumber) {}

Site* AddSite::GetSite() {
  if (!m_added) {
    // Set before the attempt: if a URL builder throws, later calls don't try again but return
    // m_site as it stands.
    m_added = true;
    m_site = AddTypeOfSite();
    // Its data file at once: a site without one is dropped at the next
    // start.
    if (m_site) m_site->Save(0);
  }
  return m_site;
}

Site* AddSite::AddTypeOfSite() {
  URL url;
  if (m_customSiteTag) {
    url = BuildCustomSiteGatherURL(m_masthead->GatherURL(), m_customSiteTag);
  } else if (m_operatorName) {
    url = BuildOperatorGatherURL(m_masthead->GatherURL(), m_sequenceNumber);
  } else {
    url = m_masthead->GatherURL();
  }
  // Null here means the URL already has a site, so GetSite neither returns nor saves the existing
  // one.
  if (Site::FindSite(url)) return nullptr;
  AddingSite(url);
  return Site::FindSite(url);
}

void AddSite::AddingSite(const URL& url) {
  const SiteType type(IsAction(m_masthead->GetMastheadType()), m_sequenceNumber, m_operatorName, m_customSiteTag);
  Stringy name;
  if (m_customSiteTag) {
    name = m_customSiteTag;
  } else if (m_operatorName) {
    // Same text as the URL's last segment: sequence number 7 gives "opsite7" in both.
    name = Stringy(cOperatorSite) + Stringy(m_sequenceNumber);
  } else {
    const SiteMapDirectory directory;
    name = StoragePath::CreateSiteNameFromMasthead(m_masthead->GatherURL().TextWithFragment(), m_masthead->SiteName(),
                                                   directory);
  }
  Site* site = Site::CreateSite(type, url, name.Text(), m_masthead->Sender().Text());
  // Done before GetSite saves, so the data file includes these values.
  if (site) site->TakeMastheadValues(*m_masthead);
}
