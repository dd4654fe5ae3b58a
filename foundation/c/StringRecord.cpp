#include "StringRecord.h"

#include "ByteOrder.h"
#include "Exceptions.h"

namespace {

constexpr u8 kOpen = 0x5B;   // "["
constexpr u8 kClose = 0x5D;  // "]"

}  // namespace

void WriteStringy(const Stringy& text, FileWriter& writer) {
  // Text() is "" for a string without a buffer, so its NUL is written too.
  WriteStringRecord(text.Text(), text.GetLength(), writer);
}

void WriteStringRecord(const char* text, std::size_t textLength, FileWriter& writer) {
  // In 64 bits, so that no length can wrap on the way to the check.
  const std::uint64_t count = std::uint64_t{textLength} + 1;
  if (count > cStringRecordMaximumCount) throw FormatError();

  const std::uint32_t field = static_cast<std::uint32_t>(count);
  u8 length[4];
  Data(length, sizeof length) << BigEndian<4>(field);

  writer << ConstData(&kOpen, 1);
  writer << ConstData(length, sizeof length);
  writer << ConstData(&kClose, 1);
  writer << ConstData(text, static_cast<std::size_t>(count));
}

void ReadStringy(Stringy& text, FileReader& reader) {
  u8 byte = 0;
  reader >> Data(&byte, 1);
  if (byte != kOpen) throw FormatError();

  u8 length[4];
  reader >> Data(length, sizeof length);
  std::uint32_t count = 0;
  ConstData(length, sizeof length) >> BigEndian<4>(count);
  if (count > cStringRecordMaximumCount) throw FormatError();

  reader >> Data(&byte, 1);
  if (byte != kClose) throw FormatError();

  u8 area[cStringRecordMaximumCount + 1];
  Stringy result;
  if (count > 0) {
    reader >> Data(area, count);
    // The last byte stands for the NUL and is not examined.
    result = Stringy(area, static_cast<unsigned long>(count - 1));
  }
  text = result;
}
