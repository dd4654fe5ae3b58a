// Notation: the persistent state of one content message (its flags, four
// dates and the action manager's 40-byte state block), and NotationBuffer,
// its fixed 80-byte record in a notation file.
//
// A record holds unsigned 32-bit big-endian words; times are whole seconds
// (the low 32 bits of the Instant divided by 1000000) and read back as
// seconds times 1000000, so sub-second parts are lost. The state block is
// copied byte for byte. Records of site data files 1.0.5 to 1.0.7 use an
// older layout that ConvertOlderRecord turns into the current one.
#pragma once

#include <cstdint>

#include "Exceptions.h"
#include "Instant.h"

using MessageFlags = std::uint32_t;

// The bits of MessageFlags, in the location and in the notation.
namespace messageflags {
constexpr MessageFlags kUserRead = 0x1;
constexpr MessageFlags kInTrash = 0x2;
constexpr MessageFlags kAnalysis = 0x4;
constexpr MessageFlags kRelevant = 0x8;
constexpr MessageFlags kLeaf = 0x10;
constexpr MessageFlags kComplete = 0x20;
constexpr MessageFlags kUserNotify = 0x40;
constexpr MessageFlags kUrgent = 0x80;
constexpr MessageFlags kHasBeenRelevant = 0x100;
constexpr MessageFlags kMultiActionGroup = 0x200;
constexpr MessageFlags kExpired = 0x400;
constexpr MessageFlags kFailed = 0x800;
constexpr MessageFlags kBeenTargeted = 0x1000;
}  // namespace messageflags

// The message type bits of the state byte.
namespace notationtype {
constexpr std::uint8_t kOldAnalysis = 0x08;
constexpr std::uint8_t kSingleAction = 0x10;
constexpr std::uint8_t kOther = 0x20;
constexpr std::uint8_t kNewAnalysis = 0x40;
constexpr std::uint8_t kTemplate = 0x80;
constexpr std::uint8_t kAny = 0xF8;
}  // namespace notationtype

DECLARE_EXCEPTION(InvalidNotation, DebuggableException);
DECLARE_EXCEPTION(NotationBufferError, DebuggableException);
DECLARE_EXCEPTION(NotationFileExists, DebuggableException);

struct PersistentMessageLocationData {
  MessageFlags flags = 0;
  std::uint32_t rangeStart = 0;
  std::uint32_t rangeEnd = 0;
  std::uint32_t parentOffset = 0;
};

struct NotationBuffer {
  static constexpr unsigned kSize = 80;
  std::uint8_t bytes[kSize] = {};

  std::uint32_t Word(unsigned offset) const;
  void SetWord(unsigned offset, std::uint32_t value);
  // The fields of the current layout.
  MessageFlags Flags() const { return Word(0); }
  std::uint32_t RangeStart() const { return Word(4); }
  std::uint32_t RangeEnd() const { return Word(8); }
  std::uint32_t ParentOffset() const { return Word(12); }
  std::uint32_t MessageId() const { return Word(16); }
  std::uint8_t StateByte() const { return bytes[40]; }
};

// The current layout of a record read in the older one.
NotationBuffer ConvertOlderRecord(const NotationBuffer& older);

// Throws NotationBufferError when the parent offset is not below count or
// lies beyond the record's own position (a parent always comes before its
// message, in the same file), or when the range start is above its end.
void ValidateNotationBuffer(const NotationBuffer& record, std::uint64_t count, std::uint64_t position);

class Notation {
public:
  static constexpr unsigned kStateBlockSize = 40;

  Notation();
  Notation(const std::uint32_t& id, const PersistentMessageLocationData& data);

  std::uint32_t MessageId() const { return m_id; }
  MessageFlags Flags() const { return m_data.flags; }
  const PersistentMessageLocationData& LocationData() const { return m_data; }
  const Instant& DateTrue() const { return m_dateTrue; }
  const Instant& DateFalse() const { return m_dateFalse; }
  const Instant& DateChanged() const { return m_dateChanged; }
  const Instant& DateAnalyzed() const { return m_dateAnalyzed; }
  std::uint8_t* StateBlock() { return m_state; }
  const std::uint8_t* StateBlock() const { return m_state; }
  std::uint8_t StateByte() const { return m_state[0]; }

  void SetUserRead(bool value) { SetFlag(messageflags::kUserRead, value); }
  void SetLeaf(bool value) { SetFlag(messageflags::kLeaf, value); }
  void SetAnalysis(bool value) { SetFlag(messageflags::kAnalysis, value); }
  void SetUserNotify(bool value) { SetFlag(messageflags::kUserNotify, value); }
  void SetMultiActionGroup(bool value) { SetFlag(messageflags::kMultiActionGroup, value); }
  void SetExpired(bool value) { SetFlag(messageflags::kExpired, value); }
  void SetFailed(bool value) { SetFlag(messageflags::kFailed, value); }
  void SetBeenTargeted() { SetFlag(messageflags::kBeenTargeted, true); }
  // Date false becomes now when trashed, 0 when restored.
  void SetInTrash(bool value);
  void SetRelevant(bool value);
  // Sets the type bit when no type bit is set yet.
  void SetType(std::uint8_t typeBit);
  void SetDateTrue(const Instant& date) { m_dateTrue = date; }
  void SetDateFalse(const Instant& date) { m_dateFalse = date; }
  void SetDateChanged(const Instant& date) { m_dateChanged = date; }
  void SetDateAnalyzed(const Instant& date) { m_dateAnalyzed = date; }

  void Pack(NotationBuffer& record) const;
  // InvalidNotation when the range start is not below its end.
  void Unpack(const NotationBuffer& record);
  // Takes the flags, the four dates and the state block only.
  void Transfer(const NotationBuffer& record);

private:
  void SetFlag(MessageFlags bit, bool value);

  std::uint32_t m_id;
  Instant m_dateTrue;
  Instant m_dateFalse;
  Instant m_dateChanged;
  Instant m_dateAnalyzed;
  std::uint8_t m_state[kStateBlockSize];
  PersistentMessageLocationData m_data;
};
