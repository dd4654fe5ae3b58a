// MessageLocation: the handle of one content message.
//
// It holds the message's id, the site it belongs to and its flags word
// (MessageFlags). The flags are meant to be kept in the message's notation
// as well; there is no notation store yet, so the setters change the
// location's flags only and nothing of them survives a restart. Without a
// content file to read it from, the message's name is the one the location
// was made with (MessageReference gives it).
#pragma once

#include <cstdint>

#include "Stringy.h"

class Site;

using MessageFlags = std::uint32_t;

namespace messageflags {
constexpr MessageFlags kUserNotify = 0x40;
}  // namespace messageflags

class MessageLocation {
public:
  MessageLocation(Site* site, std::uint32_t messageId, const Stringy& name = Stringy())
      : m_site(site), m_messageId(messageId), m_name(name) {}

  // The message's site, or null.
  Site* GetSite() const { return m_site; }
  std::uint32_t GetMessageId() const { return m_messageId; }
  MessageFlags GetFlags() const { return m_flags; }

  // Sets or clears the user-notify flag (0x40): the message's state changed
  // since the last accepted report.
  void SetUserNotify(bool value) const;

private:
  friend class MessageReference;

  Site* m_site;
  std::uint32_t m_messageId;
  Stringy m_name;
  // Mutable as in the content store: flag changes go through const handles.
  mutable MessageFlags m_flags = 0;
};

// Access to the message of a location: its name (empty when absent).
class MessageReference {
public:
  explicit MessageReference(const MessageLocation& location) : m_location(location) {}

  const Stringy& GetName() const { return m_location.m_name; }

private:
  const MessageLocation& m_location;
};
