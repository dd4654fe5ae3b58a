// AddSite: one site added from a masthead, in one of three forms: an
// ordinary content site from its own masthead, an operator site or a custom
// site from the master action site's masthead.
//
// GetSite decides the site's gather URL, type and folder name, creates the
// Site and writes its first site data file. A site whose URL is already
// listed is not added again (null, nothing written); a name another site
// holds also gives null. The URL builders and GetSite throw BadDivadevovoURL
// for an action site URL that does not end in "/divadevovo" and BadSiteTag
// for a custom-site tag that is not one: it must begin with "CustomSite_"
// (any case) and, because it becomes a folder name and the tail of a URL,
// hold only the printable bytes 33 to 126 other than / \ : * ? < > | #.
// Site::CreateSite's and Site::Save's exceptions pass to the caller too.
// Main thread only.
#pragma once

#include "Data.h"
#include "Exceptions.h"
#include "Stringy.h"
#include "URL.h"

class Masthead;
class Site;

DECLARE_EXCEPTION(BadDivadevovoURL, DebuggableException);
DECLARE_EXCEPTION(BadSiteTag, DebuggableException);
DECLARE_EXCEPTION(BadCustomSiteTag, DebuggableException);

// The prefix of every custom-site tag.
constexpr char cCustomSite[] = "CustomSite_";

// Whether the bytes begin with cCustomSite, ignoring case.
bool HasCustomSitePrefix(ConstData tag);
// Whether the bytes are a usable custom-site tag (the rule above).
bool IsValidCustomSiteTag(ConstData tag);
// The action site's URL without "divadevovo", followed by the tag.
URL BuildCustomSiteGatherURL(const URL& divadeVovoURL, const char* tag);
// The action site's URL without "divadevovo", followed by "opsite" and the
// number in decimal.
URL BuildOperatorGatherURL(const URL& divadeVovoURL, unsigned long sequenceNumber);

class AddSite {
public:
  // An ordinary site.
  explicit AddSite(const Masthead& masthead);
  // A custom site.
  AddSite(const Masthead& masthead, const char* customSiteTag);
  // An operator site.
  AddSite(const Masthead& masthead, const char* operatorName, unsigned long sequenceNumber);
  AddSite(const AddSite&) = delete;
  AddSite& operator=(const AddSite&) = delete;

  // The new site (added on the first call, its data file written), or null.
  Site* GetSite();

private:
  Site* AddTypeOfSite();
  void AddingSite(const URL& url);

  const Masthead* m_masthead;
  Site* m_site = nullptr;
  const char* m_operatorName = nullptr;
  unsigned long m_sequenceNumber = 0;
  const char* m_customSiteTag = nullptr;
  bool m_added = false;
};
