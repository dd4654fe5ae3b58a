// ArgParser: splits the argument text of an action script line into words,
// in place.
//
// A word runs to the next white-space character (blank, tab, backspace, LF,
// CR) or the end of the text; a double quote opens a stretch that may hold
// white space and ends at the next double quote or at the end of the text. A
// word may hold several stretches. Without keepQuotes the quote characters
// are taken out of the word; with it they stay. A lone double quote at the
// end of the text is no word. The text is changed in place (a NUL after each
// word), so callers split a copy when they need the text afterwards. Nothing
// is allocated.
#pragma once

#include "Stringy.h"

class ArgParser {
public:
  // Starts splitting text (writable, NUL-terminated) and returns its first
  // word, or null when it has none.
  char* GetFirstArg(char* text, bool keepQuotes);
  // The next word, or null.
  char* GetNextArg(bool keepQuotes);

  static bool IsWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\b' || c == '\n' || c == '\r'; }

private:
  char* Word(char* start, bool keepQuotes, bool first);

  char* m_cursor = nullptr;
};

// The words of a text one at a time, split on a copy of it (quotes taken out).
class ArgWords {
public:
  explicit ArgWords(const Stringy& text) : m_copy(text) {}
  // The next word, null after the last.
  const char* Next();
  // Whether the next word is keyword (exact case).
  bool NextIs(const char* keyword);
  // Reads "on" and the effective date after it: null with date set, or the
  // failure note of the commands that carry a date.
  const char* OnDate(const char*& date);

private:
  Stringy m_copy;
  ArgParser m_parser;
  bool m_started = false;
  bool m_done = false;
};

// A name the agent may join onto one of its folders: not empty, "." or "..",
// and holding no "/", so it names an entry of that folder itself.
bool IsPlainName(const char* name);
