// Log's entries under a site: they read the site and message objects of the
// content store, so they live with the agent frame above it.
#include <string>
#include <string_view>

#include "EMsg.h"
#include "Log.h"
#include "MessageLocation.h"
#include "PercentEncoding.h"
#include "Site.h"

namespace {

// Messages the action site makes about its own actions' progress; the log
// would fill with them.
constexpr const char* kActionStatusPrefix = "Status Of Action";

// The site's URL as a heading shows it, decoded, with its user password
// hidden before decoding: decoded, a password holding a slash or a blank
// would no longer be found.
Stringy HeadingUrl(const Site& site) {
  const ConstData stored = site.GetURL().TextWithFragment();
  std::string text(reinterpret_cast<const char*>(stored.m_start), stored.Length());
  EMsg::HideSecrets(text);
  return URLToStringy(ConstData(text));
}

}  // namespace

void Log::MakeEntry(const Site& site, const char* text) {
  const Stringy entry(text ? text : "");
  Write(site.GetName().Text(), HeadingUrl(site).Text(), entry);
  EMsg::DebugMessage(entry.Text());
}

void Log::MakeEntry(const MessageLocation& message, const char* prefix) {
  const Stringy name = MessageReference(message).GetName();
  if (std::string_view(name.Text(), name.GetLength()).substr(0, 16) == kActionStatusPrefix) return;
  Stringy entry(prefix ? prefix : "");
  entry += name;
  entry += " (remedon:";
  entry += Stringy(static_cast<unsigned long>(message.GetMessageId()));
  entry += ")";
  if (const Site* site = message.GetSite()) Write(site->GetName().Text(), HeadingUrl(*site).Text(), entry);
  EMsg::DebugMessage(entry.Text());
}

