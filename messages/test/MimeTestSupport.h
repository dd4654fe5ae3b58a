// Helpers for the message, MIME type and multipart tests: escaped case
// files, readable descriptions, and python's email package as the oracle.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "MimeWalk.h"
#include "TestSupport.h"

namespace mimetest {

// ---------------------------------------------------------------- case files

// A case file: "key: escaped value" lines up to the first line that is not
// one, then the expected trace, one event a line. "#" lines are comments.
struct CaseFile {
  std::string name;
  std::vector<std::pair<std::string, std::string>> keys;
  std::vector<std::string> expected;

  std::string Key(const std::string& key) const {
    for (const auto& entry : keys) {
      if (entry.first == key) return entry.second;
    }
    throw std::runtime_error(name + ": no key " + key);
  }
};

inline std::vector<std::string> FilesIn(const std::string& folder, const std::string& suffix) {
  std::vector<std::string> files;
  DIR* directory = opendir(folder.c_str());
  if (!directory) return files;
  while (dirent* entry = readdir(directory)) {
    std::string name = entry->d_name;
    if (name[0] == '.') continue;
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      files.push_back(folder + "/" + name);
  }
  closedir(directory);
  std::sort(files.begin(), files.end());
  return files;
}

inline CaseFile ReadCaseFile(const std::string& path, const std::string& text) {
  CaseFile file;
  file.name = path.substr(path.find_last_of('/') + 1);
  std::size_t start = 0;
  bool inKeys = true;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    // A key is lower-case letters and a colon, then a blank and the value.
    std::size_t colon = 0;
    while (colon < line.size() && line[colon] >= 'a' && line[colon] <= 'z') ++colon;
    if (inKeys && colon > 0 && colon < line.size() && line[colon] == ':' &&
        (colon + 1 == line.size() || line[colon + 1] == ' ')) {
      file.keys.emplace_back(line.substr(0, colon), Unescape(colon + 1 == line.size() ? "" : line.substr(colon + 2)));
      continue;
    }
    inKeys = false;
    file.expected.push_back(line);
  }
  return file;
}

using testsupport::Unhex;

// A description in words, for assertions and failure messages: items joined
// by " | ", as "P0", "subject=x" (escaped), "C2" and "B=text".
inline std::string Readable(const std::string& description) {
  std::string out;
  std::size_t start = 0;
  while (start < description.size()) {
    std::size_t end = description.find('\n', start);
    if (end == std::string::npos) end = description.size();
    const std::string line = description.substr(start, end - start);
    start = end + 1;
    if (line.size() < 2) continue;
    std::string item;
    const std::string rest = line.substr(2);
    if (line[0] == 'P' || line[0] == 'C') {
      item = line.substr(0, 1) + rest;
    } else if (line[0] == 'H') {
      const std::size_t blank = rest.find(' ');
      item = Escape(Unhex(rest.substr(0, blank))) + "=" + Escape(Unhex(rest.substr(blank + 1)));
    } else if (line[0] == 'B') {
      item = "B=" + Escape(Unhex(rest));
    }
    if (!out.empty()) out += " | ";
    out += item;
  }
  return out;
}

// ---------------------------------------------------------------- the oracle

// python's email package (compat32) over messages given as "<length>\n"
// followed by the bytes, one after another; it prints "M <index>" and then
// each message's parts in Describe's form. Folded values are unfolded the
// way the reader unfolds them: each line break with the white space after
// it becomes one blank.
inline const char* OracleScript() {
  return R"PY(
import email, email.policy, re, sys
UNFOLD = re.compile(r'(?:\r\n|\r|\n)[ \t]*')
def raw(text):
    return text.encode('ascii', 'surrogateescape').hex()
def walk(message, depth, out):
    out.append('P %d' % depth)
    for name, value in message.raw_items():
        out.append('H %s %s' % (raw(name.lower()), raw(UNFOLD.sub(' ', value))))
    if message.is_multipart():
        parts = message.get_payload()
        out.append('C %d' % len(parts))
        for part in parts:
            walk(part, depth + 1, out)
    else:
        # Without a transfer encoding this is the body's bytes as they were.
        out.append('B %s' % message.get_payload(decode=True).hex())
data = sys.stdin.buffer.read()
out, position, index = [], 0, 0
while position < len(data):
    newline = data.index(b'\n', position)
    length = int(data[position:newline])
    message = data[newline + 1:newline + 1 + length]
    position = newline + 1 + length
    out.append('M %d' % index)
    walk(email.message_from_bytes(message, policy=email.policy.compat32), 0, out)
    index += 1
sys.stdout.write('\n'.join(out) + '\n')
)PY";
}

// One python run over all the messages; the description of each, in order.
inline std::vector<std::string> PythonDescriptions(const std::vector<std::string>& messages) {
  std::string input;
  for (const std::string& message : messages) input += std::to_string(message.size()) + "\n" + message;
  const std::string output = testsupport::RunPython(OracleScript(), input);
  std::vector<std::string> descriptions;
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    const std::string line = output.substr(start, end - start);
    start = end + 1;
    if (line.rfind("M ", 0) == 0) {
      descriptions.emplace_back();
    } else if (!descriptions.empty()) {
      descriptions.back() += line + "\n";
    }
  }
  return descriptions;
}

// python's reading of one message, in words (one python run).
inline std::string PythonReading(const std::string& message) {
  const std::vector<std::string> descriptions = PythonDescriptions({message});
  return descriptions.size() == 1 ? Readable(descriptions[0]) : std::string("python gave no reading");
}

// Our reading of one message, in words.
inline std::string OurReading(const std::string& message) { return Readable(Describe(Walker(message).Read())); }

}  // namespace mimetest
