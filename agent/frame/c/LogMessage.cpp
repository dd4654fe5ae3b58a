#include "LogMessage.h"

#include <cstring>
#include <string>

#include "EMsg.h"
#include "Log.h"
#include "Stringy.h"
#include "URL.h"

namespace {

Stringy Quoted(const char* before, const URL& url) {
  Stringy text(before);
  const ConstData urlText = url.TextWithFragment();
  if (urlText.Length() == 0) {
    text += "<NULL>";
  } else {
    text += urlText;
  }
  text += "'";
  return text;
}

}  // namespace

void LogMessage::SiteUnsubscribe(const Site& site) {
  Log::MakeEntry(site, "Unsubscribed from RemSite and delete remedons.");
}

void LogMessage::SuccessfullDownload(const Site& site, const URL& url) {
  Log::MakeEntry(site, Quoted("Download '", url).Text());
}

void LogMessage::UnsuccessfullDownload(const Site& site, const URL& url) {
  Log::MakeEntry(site, Quoted("Failed downloading '", url).Text());
}

void LogMessage::LocationRelevant(const MessageLocation& message, bool relevant, bool fixed) {
  Log::MakeEntry(message, relevant ? "Relevant - " : fixed ? "Fixed - " : "Not Relevant - ");
}

void LogMessage::LocationUserRead(const MessageLocation& message, bool read) {
  Log::MakeEntry(message, read ? "Read - " : "UnRead - ");
}

void LogMessage::LocationDelete(const MessageLocation& message, bool deleted) {
  Log::MakeEntry(message, deleted ? "Deleted - " : "Restored - ");
}

// ---- EMsgHostSelectorReceiver ------------------------------------------------

EMsgHostSelectorReceiver::EMsgHostSelectorReceiver() : m_write(m_text), m_end(m_text + cCapacity) {}

EMsgHostSelectorReceiver::~EMsgHostSelectorReceiver() = default;

void EMsgHostSelectorReceiver::Start() { m_write = m_text; }

void EMsgHostSelectorReceiver::Receive(ConstData bytes) {
  const std::size_t room = static_cast<std::size_t>(m_end - m_write);
  const std::size_t count = bytes.Length() < room ? bytes.Length() : room;
  if (count == 0) return;
  std::memcpy(m_write, bytes.m_start, count);
  m_write += count;
}

void EMsgHostSelectorReceiver::ReceiveEnd() {
  if (m_write == m_text) return;
  std::string text = "RelaySelectLog: ";
  text.append(m_text, static_cast<std::size_t>(m_write - m_text));
  m_write = m_text;
  EMsg::VerboseMessage(text.c_str());
}

DataReceiver& HostSelectorLogDestination() {
  static EMsgHostSelectorReceiver receiver;
  return receiver;
}
