// The word table: every phrase of the language that inspects something,
// with its argument kinds, its result type and the function that runs it.
// Language.md lists them; the parser finds a phrase here by its words.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "EngineValue.h"
#include "EvaluationScope.h"

namespace engine {

enum class ArgumentKind : std::uint8_t { None, Integer, String };

// Runs a word: fills out (one value unless the word is plural) and may set
// state to what it saw beyond its values (a file's status); state starts as
// the hash of nothing and defaults to the hash of the values.
typedef void (*WordFunction)(EvaluationScope& scope, const Value& first, const Value& second,
                             std::vector<Value>& out, std::uint64_t& state);

struct WordEntry {
  const char* m_phrase;     // the words before the first argument
  ArgumentKind m_first;
  const char* m_connector;  // the words between the two arguments, or null
  ArgumentKind m_second;
  ValueType m_result;
  bool m_plural;
  bool m_volatile;  // its answer depends on more than its inputs
  WordFunction m_run;
};

// The entry whose phrase is exactly these words (joined by one blank), or
// null.
const WordEntry* FindWord(const std::string& phrase);

// Runs the word as an inspection of the scope: yields first, records what it
// saw. Throws what the word throws.
void RunWord(EvaluationScope& scope, const WordEntry& word, const Value& first, const Value& second,
             std::vector<Value>& out);

// Runs a recorded inspection again; true when it sees the same state.
// Throws only what the context's words or interrupter throw.
bool SeesSameState(EvaluationScope& scope, const Inspection& inspection);

}  // namespace engine
