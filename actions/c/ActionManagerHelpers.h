// The small steps that the action manager's source files share; internal to those files.
#pragma once

#include <cstdint>

#include "ActionShellParser.h"

class MessageLocation;
class Stringy;
struct ActionData;

namespace actionmanager {

// A debug log line about the action.
void Debug(unsigned long actionId, const char* text);
// The action's notation gets the result code, with its recorded flag.
void SetCode(const MessageLocation& location, std::uint8_t code);
// The restart dialog's texts: the action's, else the built-in ones.
void RestartTexts(const ActionData& data, ActionShellParser::CommandType type, Stringy& message, Stringy& title);
const char* TextOrEmpty(const Stringy& text);

// The preview text a group action shows in place of its script.
inline constexpr char cGroupPreview[] = "*** Group Action ***";

}  // namespace actionmanager
