/*
 * Converts notations between their form in memory and a fixed record of big-endian words, and
 * changes their flags, times and state block. Pack and Unpack are the two directions. Unpack hands
 * flags, times and state to Transfer, which can also be called alone to give them to a notation
 * that has its own id and range. The words fill offsets 0 to 39 and the state block begins at 40.
 */
#include "Notation.h"

#include <cstring>

#include "ByteOrder.h"

namespace {

std::uint32_t ToSeconds(const Instant& date) {
  // The fraction is dropped, so 1,999,999 microseconds become 1 and a time comes back from a
  // record only to the second.
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(date.Microseconds() / 1000000));
}

// Widened before multiplying, since a 32-bit product would already overflow at 4295 seconds.
Instant FromSeconds(std::uint32_t seconds) { return Instant(std::int64_t{seconds} * 1000000); }

void Clear(std::uint8_t (&state)[Notation::kStateBlockSize]) {
  std::memset(state, 0, sizeof state);
  state[0] = 1;
}

}  // namespace

std::uint32_t NotationBuffer::Word(unsigned offset) const {
  return static_cast<std::uint32_t>(byteorder::LoadBigEndian(bytes + offset, 4));
}

void NotationBuffer::SetWord(unsigned offset, std::uint32_t value) { byteorder::StoreBigEndian(value, bytes + offset, 4); }

NotationBuffer ConvertOlderRecord(const NotationBuffer& older) {
  NotationBuffer record;
  MessageFlags flags = older.bytes[0];
  record.SetWord(4, older.Word(4));
  record.SetWord(8, older.Word(8));
  record.SetWord(12, older.Word(12));
  // The older word at 16 is dropped, so the id moves from 20 to 16 and the four times from 24-36
  // to 20-32.
  record.SetWord(16, older.Word(20));
  for (unsigned offset = 24; offset <= 36; offset += 4) record.SetWord(offset - 4, older.Word(offset));
  record.SetWord(36, 0);
  std::memcpy(record.bytes + 40, older.bytes + 40, Notation::kStateBlockSize);
  // Word 20 now holds the time that SetRelevant(true) stamps. This test must follow the loop that
  // moves it there.
  if (record.Word(20) != 0 || (flags & messageflags::kRelevant)) flags |= messageflags::kHasBeenRelevant;
  record.SetWord(0, flags);
  return record;
}

void ValidateNotationBuffer(const NotationBuffer& record, std::uint64_t count, std::uint64_t position) {
  // A parent is the record itself or an earlier one: at position 5 of 10, offsets 0 to 5 pass.
  const std::uint64_t parent = record.ParentOffset();
  if (parent >= count || parent > position || record.RangeStart() > record.RangeEnd()) throw NotationBufferError();
}

Notation::Notation() : Notation(0, PersistentMessageLocationData()) {}

Notation::Notation(const std::uint32_t& id, const PersistentMessageLocationData& data)
    : m_id(id), m_dateChanged(Instant::Now()), m_data(data) {
  Clear(m_state);
}

void Notation::SetFlag(MessageFlags bit, bool value) {
  if (value) {
    m_data.flags |= bit;
  } else {
    m_data.flags &= ~bit;
  }
}

void Notation::SetInTrash(bool value) {
  SetFlag(messageflags::kInTrash, value);
  m_dateFalse = value ? Instant::Now() : Instant(0);
}

void Notation::SetRelevant(bool value) {
  if (value) {
    m_state[0] |= 0x01;
    // A value of 8 in byte 1 outlives the reset.
    if (m_state[1] != 8) m_state[1] = 0;
    m_state[4] = m_state[5] = 0;
    std::memset(m_state + 32, 0, 8);
    m_data.flags |= messageflags::kRelevant | messageflags::kHasBeenRelevant;
    m_data.flags &= ~messageflags::kUserRead;
    m_dateTrue = Instant::Now();
  } else {
    // kHasBeenRelevant and m_dateTrue stay, as the trace of the earlier state.
    m_data.flags &= ~messageflags::kRelevant;
    m_dateFalse = Instant::Now();
  }
}

void Notation::SetType(std::uint8_t typeBit) {
  // The first type set wins; later calls change nothing.
  if (!(m_state[0] & notationtype::kAny)) m_state[0] |= typeBit;
}

void Notation::Pack(NotationBuffer& record) const {
  record.SetWord(0, m_data.flags);
  record.SetWord(4, m_data.rangeStart);
  record.SetWord(8, m_data.rangeEnd);
  record.SetWord(12, m_data.parentOffset);
  record.SetWord(16, m_id);
  record.SetWord(20, ToSeconds(m_dateTrue));
  record.SetWord(24, ToSeconds(m_dateFalse));
  record.SetWord(28, ToSeconds(m_dateChanged));
  record.SetWord(32, ToSeconds(m_dateAnalyzed));
  record.SetWord(36, 0);
  std::memcpy(record.bytes + 40, m_state, kStateBlockSize);
}

void Notation::Unpack(const NotationBuffer& record) {
  // Checked before any assignment, so a refused record leaves the notation as it was. An empty
  // range, such as 5 to 5, is refused too.
  if (!(record.RangeStart() < record.RangeEnd())) throw InvalidNotation();
  m_data.flags = record.Flags();
  m_data.rangeStart = record.RangeStart();
  m_data.rangeEnd = record.RangeEnd();
  m_data.parentOffset = record.ParentOffset();
  m_id = record.MessageId();
  Transfer(record);
}

void Notation::Transfer(const NotationBuffer& record) {
  m_data.flags = record.Flags();
  m_dateTrue = FromSeconds(record.Word(20));
  m_dateFalse = FromSeconds(record.Word(24));
  m_dateChanged = FromSeconds(record.Word(28));
  m_dateAnalyzed = FromSeconds(record.Word(32));
  std::memcpy(m_state, record.bytes + 40, kStateBlockSize);
}
