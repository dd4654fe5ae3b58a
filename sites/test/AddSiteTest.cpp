// Sites added from a masthead: the kind of site each masthead type, tag or
// operator gives, and the display name taken from the masthead.
#include <gtest/gtest.h>

#include <string>

#include "AddSite.h"
#include "Masthead.h"
#include "Site.h"
#include "SiteDataFixture.h"
#include "SiteMap.h"

namespace {

ConstData View(const std::string& text) { return ConstData(text.data(), text.size()); }

// Every row runs the same steps: a masthead filled in memory, a site added from it, checks on that
// site, then a second AddSite that must find the first. The gather URL is the same in all rows, so
// nothing of one row may be left in the site map when the next begins.
TEST(AddSiteTest, TheMastheadDecidesTheKindOfSiteAndItsDisplayName) {
  struct Row {
    const char* what;
    MastheadType type;
    std::string commonName, organization;
    const char* tag;       // a custom site's, or null
    const char* operatorName;  // an operator site's (sequence 17), or null
    const char* siteType;  // the site's type as its data file stores it
    const char* name;      // the site's folder name
    const char* displayName;
  };
  // A common name is shown whole, commas included; without one the organization is cut at its
  // first comma, so "Content Org, Inc., Sales" gives "Content Org" and ", leading comma" gives an
  // empty name. The folder is the masthead's "site" unless a tag replaces it or an operator's
  // number does, 17 giving "opsite17".
  const Row rows[] = {
      {"content", cContentMasthead, "", "Content Org, Inc., Sales", nullptr, nullptr, ">Remedon Remote Site",
       "site", "Content Org"},
      {"action", cActionMasthead, "", "Action Org", nullptr, nullptr, ">Master Action Site", "site", "Action Org"},
      {"evaluation action", cEvaluationActionMasthead, "", ", leading comma", nullptr, nullptr,
       ">Master Action Site", "site", ""},
      {"lumeth is no action", cLumethMasthead, "", "Lumeth Org", nullptr, nullptr, ">Remedon Remote Site", "site",
       "Lumeth Org"},
      {"a common name wins", cContentMasthead, "Common, Name", "Org, Inc.", nullptr, nullptr,
       ">Remedon Remote Site", "site", "Common, Name"},
      {"custom", cActionMasthead, "", "Action Org, Inc.", "CustomSite_Lab", nullptr, ">Custom Site:CustomSite_Lab",
       "CustomSite_Lab", "Action Org"},
      {"operator", cEvaluationActionMasthead, "", "Action Org", nullptr, "bob", ">Operator Action Site:17:bob",
       "opsite17", "Action Org"},
  };
  const std::string gather = "http://relay.example/cgi-bin/divadevovo";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    sitetest::Storage storage;
    Masthead masthead;
    masthead.Set(View(row.commonName), View(row.organization), ConstData("sender"), ConstData(), ConstData(),
                 ConstData(), ConstData(), View(gather), ConstData("site"), TimeInterval(), ConstData(), ConstData(),
                 ConstData(), 0, true, ConstData(), ConstData(), row.type, ConstData(), ConstData(), ConstData(),
                 ConstData());
    AddSite adding = row.tag            ? AddSite(masthead, row.tag)
                     : row.operatorName ? AddSite(masthead, row.operatorName, 17)
                                        : AddSite(masthead);
    Site* site = adding.GetSite();
    ASSERT_NE(site, nullptr);
    EXPECT_STREQ(site->GetType().AsString().Text(), row.siteType);
    EXPECT_STREQ(site->GetName().Text(), row.name);
    EXPECT_STREQ(site->GetDisplayName().Text(), row.displayName);
    // The masthead type is held apart from the site type, which keeps less: action and evaluation
    // action mastheads both give ">Master Action Site", and the custom row is no action site
    // although its masthead is one.
    EXPECT_EQ(site->GetMastheadType(), row.type);
    // A second masthead of the same URL adds nothing.
    AddSite again = row.tag            ? AddSite(masthead, row.tag)
                    : row.operatorName ? AddSite(masthead, row.operatorName, 17)
                                       : AddSite(masthead);
    EXPECT_EQ(again.GetSite(), nullptr);
    delete site;
    // The list is static and outlives the row; an entry left in it would make the next row's
    // AddSite of this URL give a null site.
    SiteMapHolder::ReleaseAll();
  }
}

}  // namespace
