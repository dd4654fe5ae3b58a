// MessageLocation: one message of a content file, an entry of the advice
// list, and the caches of message subjects behind MessageReference.
//
// A location holds where its message lies, its flags and its last
// fingerprint; the subject and the notation are fetched on demand through
// two bounded caches (MessageCache: 1250 subjects, NotationCache: 208
// notations). A flag setter writes the notation only when its bit changes,
// and then tells MessageLocation::observer (the display and the client log,
// installed by the agent; null: nobody). Main thread only.
#pragma once

#include <cstdint>

#include "InspectionFingerprint.h"
#include "Notation.h"
#include "Range.h"
#include "ReferenceCache.h"
#include "Stringy.h"

class Site;
class MessageFile;
class MessageCache;
class CachedMessage;
class CachedNotation;
class MessageLocation;

// Location bits for display and actions.
namespace locationbits {
constexpr std::uint8_t kInDisplay = 0x01;
constexpr std::uint8_t kInitial = 0x04;
constexpr std::uint8_t kRelevantAction = 0x10;
}  // namespace locationbits

// Who hears of a location's changes: the display and the client log.
class MessageLocationObserver {
public:
  virtual ~MessageLocationObserver() = default;
  virtual void LocationUserRead(const MessageLocation& location, bool value) = 0;
  virtual void LocationDelete(const MessageLocation& location, bool inTrash, bool notify) = 0;
  // The notation's relevant bit changed; fixed: the message's type is not
  // known yet or is "any other message".
  virtual void LocationRelevant(const MessageLocation& location, bool value, unsigned long index, bool fixed) = 0;
};

class MessageLocation {
public:
  MessageLocation(MessageFile& file, const unsigned long& index, const Range<unsigned long>& range,
                  unsigned long parentOffset, const InspectionFingerprint& fingerprint,
                  const unsigned long& messageId);
  // Deletes its cache entries (a dirty notation is written back).
  ~MessageLocation();
  MessageLocation(const MessageLocation&) = delete;
  MessageLocation& operator=(const MessageLocation&) = delete;

  // Copies every field and re-points the cache entries at to.
  static void Transfer(MessageLocation* from, MessageLocation* to);

  MessageFile& GetMessageFile() const { return *m_file; }
  Site* GetSite() const;
  std::uint32_t GetIndexInFile() const { return m_index; }
  std::uint32_t GetMessageId() const { return m_messageId; }
  MessageFlags GetFlags() const { return m_flags; }
  Range<std::uint32_t> GetRange() const { return m_range; }
  std::uint32_t GetParentOffset() const { return m_parentOffset; }
  const InspectionFingerprint& GetFingerprint() const { return m_fingerprint; }
  void SetFingerprint(const InspectionFingerprint& fingerprint) { m_fingerprint = fingerprint; }
  std::uint8_t GetLocationBits() const { return m_locationBits; }
  void SetLocationBits(std::uint8_t bits) const { m_locationBits = bits; }
  void SetRangeEnd(std::uint32_t end) { m_range.last = end; }
  PersistentMessageLocationData PersistentData() const;

  CachedMessage* GetMessage() const { return m_message; }
  CachedNotation* GetNotation() const { return m_notation; }
  void SetMessage(CachedMessage* message) const { m_message = message; }
  void SetNotation(CachedNotation* notation) const { m_notation = notation; }
  void PatchFlags(MessageFlags flags) const { m_flags = flags; }
  // The type bits of the notation (0 while unknown). A known type is set
  // once, so it is kept from the last reading while the notation file stays
  // unchanged: the report and the property rebuild need not read every
  // notation again.
  std::uint8_t NotationType() const;
  // The notation was just read or written with these type bits.
  void NoteNotationType(std::uint8_t type) const;

  void SetUserRead(bool value) const;
  void SetInTrash(bool value, bool notify) const;
  void SetAnalysis(bool value) const;
  void SetUserNotify(bool value) const;
  void SetRelevant(bool value, unsigned long index) const;
  void SetMultiActionGroup(bool value) const;
  void SetExpired(bool value) const;
  void SetFailed(bool value) const;
  void SetBeenTargeted() const;
  void SetDateAnalyzed() const;

  static MessageLocationObserver* observer;

private:
  // Writes the notation when its bit differs (returns whether it did) and
  // sets or clears the location's bit in every case.
  bool SetFlag(MessageFlags bit, bool value, void (Notation::*setter)(bool)) const;

  MessageFile* m_file;
  std::uint32_t m_index;
  mutable MessageFlags m_flags = 0;
  Range<std::uint32_t> m_range;
  std::uint32_t m_parentOffset;
  std::uint32_t m_messageId;
  InspectionFingerprint m_fingerprint;
  mutable std::uint8_t m_locationBits = locationbits::kInitial;
  mutable CachedMessage* m_message = nullptr;
  mutable CachedNotation* m_notation = nullptr;
  mutable std::uint8_t m_knownType = 0;
  mutable std::uint64_t m_knownTypeStamp = 0;
};

// The subject of one message, read from its header up to the body.
class Message {
public:
  const char* Subject() const { return m_subject ? m_subject : ""; }
  std::uint32_t StartOffset() const { return m_startOffset; }
  std::uint32_t BodyOffset() const { return m_bodyOffset; }

protected:
  Message() = default;
  ~Message() { delete[] m_subject; }

  char* m_subject = nullptr;
  std::uint32_t m_startOffset = 0;
  std::uint32_t m_bodyOffset = 0;
  bool m_reading = false;

  friend class SubjectReader;
};

class CachedMessage : public Message {
public:
  // Reads the subject (file errors pass on), then links to the location.
  CachedMessage(MessageLocation& location, MessageCache* cache);
  ~CachedMessage();
  CachedMessage(const CachedMessage&) = delete;
  CachedMessage& operator=(const CachedMessage&) = delete;

  void CreatorMoved(MessageLocation* location) { m_location = location; }
  MessageLocation& Location() const { return *m_location; }

  CacheLinks<CachedMessage> m_links;

private:
  MessageLocation* m_location;
};

class MessageCache : public ReferenceCache<CachedMessage, MessageCache> {
public:
  explicit MessageCache(std::uint32_t capacity) : ReferenceCache(capacity) {}
  // Capacity 1250.
  static MessageCache& TheMessageCache();

  CachedMessage& AddReference(const MessageLocation& location);
  void DeleteCacheReference(CachedMessage* entry) { Release(entry); }
  void DeleteCachedMessage(CachedMessage* entry) { Delete(entry); }
  using ReferenceCache::ReleaseAll;
  void ReleaseAll(MessageFile& file);
};

// A scoped reference to the subject of a location.
class MessageReference {
public:
  explicit MessageReference(const MessageLocation& location)
      : m_entry(&MessageCache::TheMessageCache().AddReference(location)) {}
  ~MessageReference() { MessageCache::TheMessageCache().DeleteCacheReference(m_entry); }
  MessageReference(const MessageReference&) = delete;
  MessageReference& operator=(const MessageReference&) = delete;

  const Message* operator->() const { return m_entry; }
  Stringy GetName() const { return Stringy(m_entry->Subject()); }

private:
  CachedMessage* m_entry;
};
