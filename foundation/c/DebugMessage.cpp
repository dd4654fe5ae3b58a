/*
 * Builds short debug texts in one static buffer and remembers recent throw codes in a ring.
 * Starting a new message clears the buffer, so it wipes the text of the previous one; the stream
 * operators then append to it.
 */
#include "DebugMessage.h"

#include <cstdint>

#include "Numeral.h"

namespace {

constexpr std::uint32_t kLongest = 255;

void Append(ConstData bytes) {
  u8* buffer = DebugMessage::message;
  // Byte 0 holds the length, so the text stops at 255 bytes and the rest is dropped. A full text
  // takes bytes 1 to 255 and its closing zero byte 256, the last of the array.
  for (std::size_t i = 0; i < bytes.Length() && buffer[0] < kLongest; ++i) {
    ++buffer[0];
    buffer[buffer[0]] = bytes[i];
  }
  buffer[buffer[0] + 1] = 0;
}

constexpr std::int32_t kSlots = 10;
std::int32_t throwIndex = -1;
std::int32_t throwCodes[kSlots] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

}  // namespace

u8 DebugMessage::message[257];

DebugMessage::DebugMessage() {
  message[0] = 0;
  message[1] = 0;
}

DebugMessage::DebugMessage(const char* text) : DebugMessage() { *this << text; }

DebugMessage& DebugMessage::operator<<(const char* text) {
  Append(ConstData(text));
  return *this;
}

DebugMessage& DebugMessage::operator<<(ConstData bytes) {
  Append(bytes);
  return *this;
}

DebugMessage& DebugMessage::operator<<(unsigned long value) {
  Append(Numeral(value, 10));
  return *this;
}

DebugMessage& DebugMessage::operator<<(long value) {
  Append(Numeral(value, 10));
  return *this;
}

DebugMessage& DebugMessage::operator<<(const void* pointer) {
  Numeral digits(static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(pointer)), 16);
  digits.PadTo(2 * sizeof pointer);
  Append(digits);
  return *this;
}

void ShowDebugMessage(const unsigned char*, unsigned char) {}

void TraceDebugMessage() {}

void TraceThrow(int code) {
  if (++throwIndex >= kSlots) throwIndex = 0;
  throwCodes[throwIndex] = code;
}

// Gives the newest code first. After throws of 7 and 8, a count of 4 yields 8, 7, -1, -1, the last
// two from unused slots; before the first throw the entries are 0 instead. A count above 10 goes
// round the ring again.
void GetLastThrows(int* codes, int count) {
  if (!codes) return;
  std::int32_t index = throwIndex;
  for (int i = 0; i < count; ++i) {
    if (index == -1) {
      codes[i] = 0;
      continue;
    }
    codes[i] = throwCodes[index];
    if (--index < 0) index = kSlots - 1;
  }
}

int GetLastThrowsSize() { return kSlots; }
