/*
 * Writes integers and time intervals as text that a translation can reshape. Digits, the minus
 * sign and the number layout each go through Override, with the English form as both key and
 * fallback. An interval is split into days, hours, minutes and seconds, whose digits come from the
 * integer formatter and are set into one of several English layouts, itself looked up in turn.
 */
#include "FormattedObject.h"

#include <array>
#include <cstdint>

#include "FormatPlusArguments.h"

namespace {

UStringRef<UTF8> Text(const char* text) { return EncodingCast<UTF8>(text); }

constexpr std::size_t kNumberPlaces = 21;  // the sign and 20 digits

AutoUString<UTF8> FormatInteger(bool negative, std::uint64_t magnitude, const FormatOverrideContext& context) {
  static const char* const kDigits[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
  static const char* const kTemplate = "{sign}{j}{i}{h}{g}{f}{e}{d}{c}{b}{a}{9}{8}{7}{6}{5}{4}{3}{2}{1}{0}";
  // Slot 0 is the sign and 1 to 20 are the digits, filled from the right: 305 puts 5 in slot 20, 0
  // in 19 and 3 in 18. The rest stay empty and add nothing to the result.
  std::array<UStringRef<UTF8>, kNumberPlaces> slots{};
  if (negative) slots[0] = context.Override(Text("-"), Text("-"));
  std::size_t slot = kNumberPlaces;
  // The test comes last so that zero still gives one digit.
  do {
    if (slot == 1) throw NumberCannotBeFormatted();
    --slot;
    const UStringRef<UTF8> digit = Text(kDigits[magnitude % 10]);
    slots[slot] = context.Override(digit, digit);
    magnitude /= 10;
  } while (magnitude != 0);
  const UStringRef<UTF8> layout = Text(kTemplate);
  FormattedString<kNumberPlaces> formatted{context.Override(layout, layout), {}};
  // Names are bound in the order of the English layout, which matches the slots, even when the
  // text shown is an override.
  MakeFormatParameterBindings(layout, ConstArrayOf<UStringRef<UTF8>>(slots.data(), kNumberPlaces),
                              ArrayOf<FormatParameterBinding>(formatted.m_bindings.data(), kNumberPlaces));
  return MakeUString(formatted);
}

}  // namespace

AutoUString<UTF8> ObjectFormatter<unsigned long long>::operator()(unsigned long long value) const {
  return FormatInteger(false, value, GlobalFormatOverrideContext());
}

AutoUString<UTF8> ObjectFormatter<long long>::operator()(long long value) const {
  if (value >= 0) return FormatInteger(false, static_cast<std::uint64_t>(value), GlobalFormatOverrideContext());
  // Negated as unsigned, since the lowest long long has no positive counterpart in its own type.
  return FormatInteger(true, 0 - static_cast<std::uint64_t>(value), GlobalFormatOverrideContext());
}

AutoUString<UTF8> ObjectFormatter<TimeInterval>::operator()(TimeInterval value) const {
  constexpr std::uint64_t kSecond = 1000000;
  constexpr std::uint64_t kMinute = 60 * kSecond;
  constexpr std::uint64_t kHour = 60 * kMinute;
  constexpr std::uint64_t kDay = 24 * kHour;
  const bool negative = value.Microseconds() < 0;
  std::uint64_t rest = static_cast<std::uint64_t>(value.Microseconds());
  if (negative) rest = 0 - rest;
  // Takes the largest unit first: 93784 seconds give 1 day, 2 hours, 3 minutes and 4 seconds,
  // shown as 1 day, 02:03:04. Parts of a second are dropped.
  const std::uint64_t days = rest / kDay;
  rest %= kDay;
  const std::uint64_t hours = rest / kHour;
  rest %= kHour;
  const std::uint64_t minutes = rest / kMinute;
  rest %= kMinute;
  const std::uint64_t seconds = rest / kSecond;

  const ObjectFormatter<unsigned long long> number;
  const AutoUString<UTF8> dayCount = number(days);
  // Tens and units are made separately because the integer formatter does not pad: 7 becomes 0 and
  // 7.
  const AutoUString<UTF8> hours10 = number(hours / 10), hours1 = number(hours % 10);
  const AutoUString<UTF8> minutes10 = number(minutes / 10), minutes1 = number(minutes % 10);
  const AutoUString<UTF8> seconds10 = number(seconds / 10), seconds1 = number(seconds % 10);

  const bool wholeDays = hours == 0 && minutes == 0 && seconds == 0;
  if (days == 1 && wholeDays) {
    const UStringRef<UTF8> text = Text(negative ? "-1 day" : "1 day");
    return MakeUString(UFormat(text, text));
  }
  if (days >= 2 && wholeDays) {
    const UStringRef<UTF8> text = Text(negative ? "-{days} days" : "{days} days");
    return MakeUString(UFormat(text, text) << dayCount);
  }
  const char* english;
  if (days == 0) {
    english = negative ? "-{hours10}{hours1}:{miniutes10}{minutes1}:{seconds10}{seconds1}"
                       : "{hours10}{hours1}:{miniutes10}{minutes1}:{seconds10}{seconds1}";
  } else if (days == 1) {
    english = negative ? "-1 day, {hours10}{hours1}:{miniutes10}{minutes1}:{seconds10}{seconds1}"
                       : "1 day, {hours10}{hours1}:{miniutes10}{minutes1}:{seconds10}{seconds1}";
  } else {
    english = negative ? "-{days} days, {hours10}{hours1}:{miniutes10}{minutes1}:{seconds10}{seconds1}"
                       : "{days} days, {hours10}{hours1}:{miniutes10}{minutes1}:{seconds10}{seconds1}";
  }
  const UStringRef<UTF8> text = Text(english);
  // The layouts for fewer than two days have no {days}, and a surplus argument would throw.
  if (days < 2) {
    return MakeUString(UFormat(text, text) << hours10 << hours1 << minutes10 << minutes1 << seconds10 << seconds1);
  }
  return MakeUString(UFormat(text, text) << dayCount << hours10 << hours1 << minutes10 << minutes1 << seconds10
                                         << seconds1);
}
