// LogMessage: the ready-made client-log entries of site subscription, site
// downloads and the state changes of content messages; and the sink of the
// relay host selection's trace, which goes to the debug log.
//
// Every LogMessage entry goes through Log::MakeEntry, so it is also written
// to the debug log, and the file layer's exceptions reach the caller as told
// in Log.h. Main thread only.
#pragma once

#include <cstddef>

#include "DataReceiver.h"

class MessageLocation;
class Site;
class URL;

class LogMessage {
public:
  LogMessage() = delete;

  // "Unsubscribed from RemSite and delete remedons." under the site.
  static void SiteUnsubscribe(const Site& site);
  // "Download '" URL "'" and "Failed downloading '" URL "'" under the site:
  // the URL's text with its fragment, "<NULL>" when it is empty.
  static void SuccessfullDownload(const Site& site, const URL& url);
  static void UnsuccessfullDownload(const Site& site, const URL& url);
  // The message entries (Log::MakeEntry for a message) with the prefixes
  // "Relevant - ", "Fixed - " (not relevant but fixed), "Not Relevant - ";
  // "Read - ", "UnRead - "; "Deleted - ", "Restored - ".
  static void LocationRelevant(const MessageLocation& message, bool relevant, bool fixed);
  static void LocationUserRead(const MessageLocation& message, bool read);
  static void LocationDelete(const MessageLocation& message, bool deleted);
};

// Collects one trace line (Start, Receive..., ReceiveEnd) in an area of
// 1024 bytes inside the object, dropping whatever does not fit, and passes
// "RelaySelectLog: " and the line to EMsg::VerboseMessage; an empty line is
// not passed on. Unlocked: one user at a time.
class EMsgHostSelectorReceiver : public DataReceiver {
public:
  static constexpr std::size_t cCapacity = 1024;

  EMsgHostSelectorReceiver();
  ~EMsgHostSelectorReceiver() override;

  void Start() override;
  void Receive(ConstData bytes) override;
  void ReceiveEnd() override;

private:
  char m_text[cCapacity];
  char* m_write;
  char* m_end;
};

// The one EMsgHostSelectorReceiver of the process, built on first use.
DataReceiver& HostSelectorLogDestination();
