/*
 * Composes the dialog's sentences and button labels, in plain English or through TranslatedText.
 * Translated countdown texts and the OK countdown are held to kCountdownTextSize - 1 bytes, which
 * leaves room for a final NUL. The English strings double as lookup keys, so rewording one also
 * cuts it off from its translation.
 */
#include "DialogTexts.h"

#include <cwchar>

#include "IntervalText.h"
#include "TranslatedText.h"

namespace {

// Widened before multiplying: 2148 seconds are 2148000000 microseconds, already too many for a
// signed 32-bit number.
TimeInterval Seconds(std::int32_t seconds) { return TimeInterval(std::int64_t(seconds) * 1000000); }

// The same sentence twice: plain, with the interval appended, and as a format for translation.
// Change both together.
constexpr const char* kRemindCountdownText = "The 'Remind again' button will automatically activate in ";
constexpr const char* kRemindCountdownFormat = "The 'Remind again' button will automatically activate in {x}";

}  // namespace

std::string CutToCharacters(const std::string& text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::mbstate_t state{};
  std::size_t end = 0;
  while (end < limit) {
    // mbrlen gives huge values for invalid or incomplete input, which the next test catches. With
    // limit 4 and UTF-8 text of three ASCII letters and a two-byte letter, only half of the last
    // one fits, so the cut falls at 3.
    std::size_t length = std::mbrlen(text.data() + end, limit - end, &state);
    if (length == 0 || length > limit - end) break;  // NUL, invalid or incomplete within the limit
    end += length;
  }
  return text.substr(0, end);
}

std::string OKCountdownText(const char* autoMessage, std::int32_t seconds, bool translate) {
  if (translate) return CutToCharacters(TranslatedText(autoMessage, Seconds(seconds)), kCountdownTextSize - 1);
  std::string message(autoMessage);
  std::string interval = IntervalToText(Seconds(seconds)).String();
  // The 1 is for the NUL. If both parts do not fit, the interval is left out whole.
  if (message.size() + interval.size() + 1 > kCountdownTextSize) return message.substr(0, kCountdownTextSize - 1);
  return message + interval;
}

std::string RemindCountdownText(std::int32_t seconds, bool translate) {
  if (translate) return CutToCharacters(TranslatedText(kRemindCountdownFormat, Seconds(seconds)), kCountdownTextSize - 1);
  return std::string(kRemindCountdownText) + IntervalToText(Seconds(seconds)).String();
}

std::string ReminderOKLabel(std::uint32_t count, std::uint32_t restarts, std::uint32_t shutdowns, bool translate) {
  const char* label;
  if (count == 1) {
    label = restarts == 1 ? "Restart Now" : shutdowns == 1 ? "Shutdown Now" : "Take Action Now";
  } else if (std::uint64_t(restarts) + shutdowns == count) {
    // Reached when restarts and shutdowns make up the whole count: 1 restart and 2 shutdowns of 3
    // give Restart Now, while 1 and 1 of 3 go on to Take Actions Now.
    label = restarts == 0 ? "Shutdown Now" : "Restart Now";
  } else {
    label = "Take Actions Now";
  }
  return translate ? TranslatedText(label) : label;
}

std::string MakePendingActionsMessage(std::uint32_t count, std::uint32_t restarts, std::uint32_t shutdowns) {
  // {_lf} is a reserved variable for a line feed and uses up no argument; count goes to {x}.
  const char* format = restarts >= 1    ? " There are currently {x} pending actions,{_lf} including a RESTART action."
                       : shutdowns >= 1 ? " There are currently {x} pending actions,{_lf} including a SHUTDOWN action."
                                        : " There are currently {x} pending actions.";
  return TranslatedText(format, static_cast<unsigned long long>(count));
}

std::string ReminderMessage(std::uint32_t count, std::uint32_t restarts, std::uint32_t shutdowns, bool translate) {
  if (count == 1) {
    const char* message = restarts == 1    ? "There is currently a pending restart action."
                          : shutdowns == 1 ? "There is currently a pending shutdown action."
                                           : "There is currently 1 pending action.";
    return translate ? TranslatedText(message) : message;
  }
  if (translate) return MakePendingActionsMessage(count, restarts, shutdowns);
  const char* ending = restarts >= 1    ? ",\n including a RESTART action."
                       : shutdowns >= 1 ? ",\n including a SHUTDOWN action."
                                        : ".";
  return "There are currently " + std::to_string(count) + " pending actions" + ending;
}
