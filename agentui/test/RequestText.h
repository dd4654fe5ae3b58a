// Builds request texts for the tests, in the form the agent writes them.
#pragma once

#include <string>

namespace requesttext {

// A text value: its count line, the bytes, and the line end the writer puts
// after them.
inline std::string Text(const std::string& key, const std::string& value) {
  return key + ":" + std::to_string(value.size()) + "\n" + value + "\n";
}

inline std::string Number(const std::string& key, long long value) { return key + ":" + std::to_string(value) + "\n"; }

// One reminder item with texts of its own.
inline std::string Item(const std::string& kind, long long id, long long postpone) {
  return "ACTIONITEM" + kind + "\n" + Number("ACTIONID", id) + Number("ACTIONPOSTPONE", postpone) +
         Text("ACTIONITEMMSG", "Message of action " + std::to_string(id)) +
         Text("ACTIONITEMBODY", "Body\nof the action") + Text("ACTIONITEMTITLE", "Title " + std::to_string(id));
}

}  // namespace requesttext
