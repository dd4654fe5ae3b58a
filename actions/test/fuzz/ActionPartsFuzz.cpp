// libFuzzer target for the action content walk and the UI line: the bytes
// are read as one content message (GetActionParts) and as an "action-ui-1"
// value (ParseActionUILine). Ranges must stay inside the message, the text
// part's title comes only with a text, and a parsed UI message is a tail of
// the line; a broken rule throws std::logic_error. Read failures of the
// message (its own exception classes) are answers, not findings.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "ActionData.h"
#include "ActionState.h"
#include "Exceptions.h"

namespace actionpartsfuzz {

inline void Run(const std::uint8_t* data, std::size_t size) {
  const ConstData bytes(data, size);
  Range<std::uint32_t> action{0, 0};
  Range<std::uint32_t> text{0, 0};
  Stringy title;
  try {
    if (GetActionParts(bytes, action, text, title)) {
      if (action.first > action.last || action.last > size) throw std::logic_error("action part outside the message");
      if (text.first > text.last || text.last > size) throw std::logic_error("text outside the message");
      if (text.first == text.last && title.GetLength()) throw std::logic_error("a title without a text");
    }
  } catch (const DebuggableException&) {
  }
  ActionData record;
  bool noUser = false;
  if (ParseActionUILine(bytes, record, noUser)) {
    if (noUser) throw std::logic_error("parsed while a user is missing");
    if (record.m_uiMessage.GetLength() > size) throw std::logic_error("message longer than the line");
  }
}

}  // namespace actionpartsfuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  actionpartsfuzz::Run(data, size);
  return 0;
}
