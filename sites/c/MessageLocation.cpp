/*
 * Holds a compact record of one message inside a message file, with its byte range, a copy of its
 * flags and links to its cached message and notation. Flag setters update the notation first, then
 * the local copy, and tell the observer only about real changes. A cached message reads just
 * enough of the file to get the subject and the body offset, then registers with its location and
 * file. Location and cached message point at each other, so moving or destroying either must
 * update the other.
 */
#include "MessageLocation.h"

#include <cstring>

#include "FileReader.h"
#include "LineMaker.h"
#include "MessageFile.h"
#include "MessageMaker.h"
#include "NotationFile.h"

// Shared by all locations and may be null.
MessageLocationObserver* MessageLocation::observer = nullptr;

MessageLocation::MessageLocation(MessageFile& file, const unsigned long& index, const Range<unsigned long>& range,
                                 unsigned long parentOffset, const InspectionFingerprint& fingerprint,
                                 const unsigned long& messageId)
    : m_file(&file),
      m_index(static_cast<std::uint32_t>(index)),
      m_range{static_cast<std::uint32_t>(range.first), static_cast<std::uint32_t>(range.last)},
      m_parentOffset(static_cast<std::uint32_t>(parentOffset)),
      m_messageId(static_cast<std::uint32_t>(messageId)),
      m_fingerprint(fingerprint) {}

MessageLocation::~MessageLocation() {
  // Done in the destructor body because the cached message's own destructor still calls back into
  // this location.
  if (m_message) MessageCache::TheMessageCache().DeleteCachedMessage(m_message);
  if (m_notation) NotationCache::TheNotationCache().DeleteCachedNotation(m_notation);
}

// The target must hold no cached message or notation, since its pointers are overwritten without
// being released.
void MessageLocation::Transfer(MessageLocation* from, MessageLocation* to) {
  to->m_file = from->m_file;
  to->m_index = from->m_index;
  to->m_flags = from->m_flags;
  to->m_range = from->m_range;
  to->m_parentOffset = from->m_parentOffset;
  to->m_messageId = from->m_messageId;
  to->m_fingerprint = from->m_fingerprint;
  to->m_locationBits = from->m_locationBits;
  to->m_message = from->m_message;
  to->m_notation = from->m_notation;
  to->m_knownType = from->m_knownType;
  to->m_knownTypeStamp = from->m_knownTypeStamp;
  // Cleared so that the source's destructor does not delete what the target now owns.
  from->m_message = nullptr;
  from->m_notation = nullptr;
  // The cached objects refer back to their location and must learn its new address.
  if (to->m_message) to->m_message->CreatorMoved(to);
  if (to->m_notation) to->m_notation->CreatorMoved(to);
}

Site* MessageLocation::GetSite() const { return &m_file->GetSite(); }

std::uint8_t MessageLocation::NotationType() const {
  // A notation in the cache may be newer than its file: it is read there.
  if (m_knownType && !m_notation && m_file->HasNotationFile() &&
      m_file->GetNotationFile().WriteStamp() == m_knownTypeStamp)
    return m_knownType;
  NotationReference notation(*this);
  // Other state bits are masked off, so 0 means no type is set.
  const std::uint8_t type = notation->StateByte() & notationtype::kAny;
  NoteNotationType(type);
  return type;
}

void MessageLocation::NoteNotationType(std::uint8_t type) const {
  // Zero is not remembered because NotationType reads it as unknown. The file test comes first
  // because GetNotationFile would create the object.
  if (!type || !m_file->HasNotationFile()) return;
  m_knownType = type;
  m_knownTypeStamp = m_file->GetNotationFile().WriteStamp();
}

PersistentMessageLocationData MessageLocation::PersistentData() const {
  PersistentMessageLocationData data;
  data.flags = m_flags;
  data.rangeStart = m_range.first;
  data.rangeEnd = m_range.last;
  data.parentOffset = m_parentOffset;
  return data;
}

// Returns whether the notation's bit differed, which callers use to decide on telling the
// observer.
bool MessageLocation::SetFlag(MessageFlags bit, bool value, void (Notation::*setter)(bool)) const {
  bool changed = false;
  {
    // The inner block ends this reference before the local flags are patched and before a caller
    // notifies the observer.
    NotationReference notation(*this);
    if (((notation->Flags() & bit) != 0) != value) {
      (notation.Set().*setter)(value);
      changed = true;
    }
  }
  // Patched even when the notation already agreed, since the local copy may differ from it.
  PatchFlags(value ? (m_flags | bit) : (m_flags & ~bit));
  return changed;
}

void MessageLocation::SetUserRead(bool value) const {
  // SetFlag stands first in the condition, so the flag is stored even without an observer.
  if (SetFlag(messageflags::kUserRead, value, &Notation::SetUserRead) && observer)
    observer->LocationUserRead(*this, value);
}

void MessageLocation::SetInTrash(bool value, bool notify) const {
  if (SetFlag(messageflags::kInTrash, value, &Notation::SetInTrash) && observer)
    observer->LocationDelete(*this, value, notify);
}

void MessageLocation::SetAnalysis(bool value) const { SetFlag(messageflags::kAnalysis, value, &Notation::SetAnalysis); }

void MessageLocation::SetUserNotify(bool value) const {
  SetFlag(messageflags::kUserNotify, value, &Notation::SetUserNotify);
}

void MessageLocation::SetMultiActionGroup(bool value) const {
  SetFlag(messageflags::kMultiActionGroup, value, &Notation::SetMultiActionGroup);
}

void MessageLocation::SetExpired(bool value) const { SetFlag(messageflags::kExpired, value, &Notation::SetExpired); }

void MessageLocation::SetFailed(bool value) const { SetFlag(messageflags::kFailed, value, &Notation::SetFailed); }

void MessageLocation::SetBeenTargeted() const {
  {
    NotationReference notation(*this);
    if (!(notation->Flags() & messageflags::kBeenTargeted)) notation.Set().SetBeenTargeted();
  }
  m_flags |= messageflags::kBeenTargeted;
}

void MessageLocation::SetRelevant(bool value, unsigned long index) const {
  bool changed = false;
  bool fixed = false;
  {
    NotationReference notation(*this);
    if (((notation->Flags() & messageflags::kRelevant) != 0) != value) {
      notation.Set().SetRelevant(value);
      changed = true;
      // Read after the setter, so it describes the new state: fixed is true with no type bit set,
      // or with kOther set.
      const std::uint8_t state = notation->StateByte();
      fixed = !(state & notationtype::kAny) || (state & notationtype::kOther);
    }
  }
  if (value) {
    // Becoming relevant also marks the message unread here; the kHasBeenRelevant bit stays when
    // relevance later ends.
    m_flags = (m_flags | messageflags::kRelevant | messageflags::kHasBeenRelevant) & ~messageflags::kUserRead;
  } else {
    m_flags &= ~messageflags::kRelevant;
  }
  if (changed && observer) observer->LocationRelevant(*this, value, index, fixed);
}

void MessageLocation::SetDateAnalyzed() const {
  NotationReference notation(*this);
  notation.SetMutable().SetDateAnalyzed(Instant::Now());
}

// Copies the "subject" field (at most 256 bytes) and stops at the body.
class SubjectReader : public MessageReceiver, public DataReceiver {
public:
  static constexpr std::size_t kLimit = 256;

  explicit SubjectReader(Message& message) : m_message(message) {}

  DataReceiver& StartField(std::uint32_t, ConstData name) override {
    if (name.Length() == 7 && std::memcmp(name.Chars(), "subject", 7) == 0) {
      // Starting over means a later subject field replaces an earlier one.
      m_length = 0;
      return *this;
    }
    return DataReceiver::ignore();
  }
  void Receive(ConstData text) override {
    std::size_t n = text.Length();
    // Text may arrive in pieces. m_length never exceeds the limit, so the subtraction cannot wrap:
    // with 250 bytes held and 20 arriving, 6 are kept.
    if (n > kLimit - m_length) n = kLimit - m_length;
    if (n) std::memcpy(m_text + m_length, text.Chars(), n);
    m_length += n;
  }
  LineReceiver& StartBody(std::uint32_t position) override {
    delete[] m_message.m_subject;
    // One extra byte holds the terminator; a message without a subject gets an empty string.
    m_message.m_subject = new char[m_length + 1];
    std::memcpy(m_message.m_subject, m_text, m_length);
    m_message.m_subject[m_length] = '\0';
    m_message.m_bodyOffset = position;
    // Makes Done true, which ends the read loop in ReadSubject.
    m_message.m_reading = false;
    return LineReceiver::ignore();
  }
  bool Done() const { return !m_message.m_reading; }

private:
  Message& m_message;
  char m_text[kLimit];
  std::size_t m_length = 0;
};

namespace {

// Builds the message from its bytes [range start, range end) of the file.
void ReadSubject(MessageLocation& location, SubjectReader& reader) {
  MessageFile& file = location.GetMessageFile();
  // Matched by one Close on either way out, including when reading throws.
  file.Open();
  try {
    MessageMaker maker(reader);
    LineMaker lines(maker);
    const Range<std::uint32_t> range = location.GetRange();
    // Positions count from the range start, so the body offset is a position in the file, not in
    // the message.
    lines.Start(range.first);
    char block[1024];
    if (range.first < range.last) {
      // Stops after the block in which the body starts, so a long body is not read through.
      for (FileReadingLoop loop(Data(block, sizeof block), file.Path(), range.first, range.last);
           loop.Unfinished() && !reader.Done(); ++loop)
        lines.Receive(loop.Chunk());
    }
  } catch (...) {
    file.Close();
    throw;
  }
  file.Close();
}

}  // namespace

CachedMessage::CachedMessage(MessageLocation& location, MessageCache*) : m_location(&location) {
  // The body offset keeps this value if the body is never reached.
  m_startOffset = m_bodyOffset = location.GetRange().first;
  m_reading = true;
  SubjectReader reader(*this);
  // Runs before any registration: if it throws, the destructor does not run, and neither the
  // location nor the file is left with a dangling pointer.
  ReadSubject(location, reader);
  location.SetMessage(this);
  location.GetMessageFile().m_cachedMessages.Join(this);
}

CachedMessage::~CachedMessage() {
  m_location->GetMessageFile().m_cachedMessages.Leave(this);
  // The location may already point to another message, which must not be cleared.
  if (m_location->GetMessage() == this) m_location->SetMessage(nullptr);
}

MessageCache& MessageCache::TheMessageCache() {
  static MessageCache cache(1250);
  return cache;
}

CachedMessage& MessageCache::AddReference(const MessageLocation& location) {
  // The const is cast away because building a cached message stores its pointer in the location.
  return Acquire(location.GetMessage(), const_cast<MessageLocation&>(location));
}

// Covers this file's messages only, through the group each one joined on construction.
void MessageCache::ReleaseAll(MessageFile& file) { ReleaseGroup(file.m_cachedMessages); }
