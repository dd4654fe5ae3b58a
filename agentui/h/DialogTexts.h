// The texts the dialogs build from a request: the countdown labels and the
// reminder's message and button label. Pure functions of their inputs; with
// translation they go through TranslatedText and may throw as it does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The countdown label's buffer, its terminating NUL included.
constexpr std::size_t kCountdownTextSize = 16000;

// The take-action countdown: without translation the message followed
// directly by the interval text of the seconds left, or, when that and a NUL
// do not fit the label buffer, the message alone cut to fit; with
// translation the message as a format whose variable is the time left, cut
// to fit at a character boundary.
// autoMessage must outlive the call's effects: translation keeps a pointer
// to it for its error answer.
std::string OKCountdownText(const char* autoMessage, std::int32_t seconds, bool translate);

// The reminder's countdown: "The 'Remind again' button will automatically
// activate in " and the time left.
std::string RemindCountdownText(std::int32_t seconds, bool translate);

// The reminder's OK label and message for its items: count of them, the
// restarts and the shutdowns among them.
std::string ReminderOKLabel(std::uint32_t count, std::uint32_t restarts, std::uint32_t shutdowns, bool translate);
std::string ReminderMessage(std::uint32_t count, std::uint32_t restarts, std::uint32_t shutdowns, bool translate);
// The translated counted message, for more than one item.
std::string MakePendingActionsMessage(std::uint32_t count, std::uint32_t restarts, std::uint32_t shutdowns);

// text cut to at most limit bytes, at the end of its last whole character in
// the locale's multibyte form.
std::string CutToCharacters(const std::string& text, std::size_t limit);
