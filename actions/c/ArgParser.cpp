/*
 * Splits a text into words in place, writing a zero behind each word, so the words point into the
 * caller's buffer and the text is used up. GetFirstArg sets the cursor and GetNextArg goes on from
 * it; ArgWords does the same on its own copy.
 */
#include "ArgParser.h"

#include <cstring>

char* ArgParser::GetFirstArg(char* text, bool keepQuotes) {
  m_cursor = nullptr;
  if (!text) return nullptr;
  while (IsWhiteSpace(*text)) ++text;
  if (*text == '\0') return nullptr;
  return Word(text, keepQuotes, true);
}

char* ArgParser::GetNextArg(bool keepQuotes) {
  if (!m_cursor || *m_cursor == '\0') return nullptr;
  return Word(m_cursor, keepQuotes, false);
}

// The quotes are dropped by writing the word's bytes behind a second
// pointer, which gives the same word as moving the rest of the text left.
char* ArgParser::Word(char* start, bool keepQuotes, bool first) {
  char* read = start;
  char* word = start;
  bool quoted = false;
  if (!keepQuotes && *read == '"') {
    ++read;
    word = read;
    quoted = true;
    if (*read == '\0') {
      m_cursor = first ? nullptr : read;
      return nullptr;
    }
  }
  // write never passes read, since dropped quotes only make the word shorter. From a"b c"d e the
  // first word is ab cd and the next is e.
  char* write = read;
  for (;;) {
    char c = *read;
    if (c == '\0') break;
    if (c == '"') {
      quoted = !quoted;
      if (keepQuotes) *write++ = c;
      ++read;
      continue;
    }
    if (!quoted && IsWhiteSpace(c)) break;
    *write++ = c;
    ++read;
  }
  if (*read == '\0') {
    *write = '\0';
    m_cursor = read;
    return word;
  }
  *write = '\0';
  ++read;
  while (IsWhiteSpace(*read)) ++read;
  // After the first word a null cursor says that nothing follows; later calls leave it on the
  // final zero, and GetNextArg accepts either as the end.
  m_cursor = (*read != '\0') ? read : (first ? nullptr : read);
  return word;
}

const char* ArgWords::Next() {
  if (m_done) return nullptr;
  const char* word =
      m_started ? m_parser.GetNextArg(false) : m_parser.GetFirstArg(const_cast<char*>(m_copy.Text()), false);
  m_started = true;
  // Once the words run out the end is remembered, so further calls keep returning null.
  if (!word) m_done = true;
  return word;
}

bool ArgWords::NextIs(const char* keyword) {
  const char* word = Next();
  return word && std::strcmp(word, keyword) == 0;
}

// Returns null on success and otherwise the error text.
const char* ArgWords::OnDate(const char*& date) {
  date = nullptr;
  if (!NextIs("on")) return "Missing 'on' keyword";
  date = Next();
  return date ? nullptr : "Missing effective date";
}

bool IsPlainName(const char* name) {
  // Refuses names that would lead out of a folder they are joined to; "a..b" still passes.
  return name && *name && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0 && !std::strchr(name, '/');
}
