#include "RelevanceSubstitution.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

bool NoEvaluator(const char*, unsigned long, Stringy&) { return false; }

RelevanceSubstitution::Evaluator evaluator = NoEvaluator;

}  // namespace

void RelevanceSubstitution::SetEvaluator(Evaluator e) { evaluator = e ? e : NoEvaluator; }

bool RelevanceSubstitution::EvaluateRelevanceAsString(const char* text, unsigned long length, Stringy& out) {
  try {
    return evaluator(text, length, out);
  } catch (...) {
    return false;
  }
}

bool RelevanceSubstitution::SubstituteStrings(const char* text, unsigned long length, Stringy& out) {
  out = Stringy();
  unsigned long i = 0;
  unsigned long plain = 0;  // start of the text not yet copied
  while (i + 1 < length) {
    if (text[i] != '{') {
      ++i;
      continue;
    }
    out += Stringy(text + plain, i - plain);
    if (text[i + 1] == '{') {
      out += '{';
      i += 2;
      plain = i;
      continue;
    }
    // An expression: up to the next single "}", "}}" standing for "}".
    Stringy expression;
    unsigned long j = i + 1;
    bool closed = false;
    while (j < length) {
      if (text[j] == '}') {
        if (j + 1 < length && text[j + 1] == '}') {
          expression += '}';
          j += 2;
          continue;
        }
        closed = true;
        break;
      }
      expression += text[j];
      ++j;
    }
    if (!closed) return false;
    if (!EvaluateRelevanceAsString(expression.Text(), expression.GetLength(), out)) return false;
    i = j + 1;
    plain = i;
  }
  out += Stringy(text + plain, length - plain);
  return true;
}

namespace {

// One pass over the line: counts the words and, when argv is given, writes
// them. False for a quote left open.
bool SplitWords(const char* line, unsigned long& count, char** argv) {
  count = 0;
  const char* p = line;
  for (;;) {
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '\0') return true;
    std::string word;
    while (*p != '\0' && *p != ' ' && *p != '\t') {
      if (*p != '"') {
        word += *p++;
        continue;
      }
      ++p;
      for (;;) {
        if (*p == '\0') return false;
        if (p[0] == '\\' && p[1] == '"') {
          word += '"';
          p += 2;
          continue;
        }
        if (*p == '"') {
          ++p;
          break;
        }
        word += *p++;
      }
    }
    if (argv) {
      char* copy = static_cast<char*>(std::malloc(word.size() + 1));
      if (!copy) throw std::bad_alloc();
      std::memcpy(copy, word.c_str(), word.size() + 1);
      argv[count] = copy;
    }
    ++count;
  }
}

}  // namespace

char** RelevanceSubstitution::ConvertToArgv(const char* line) {
  if (!line) return nullptr;
  unsigned long count = 0;
  if (!SplitWords(line, count, nullptr) || count == 0) return nullptr;
  char** argv = static_cast<char**>(std::calloc(count + 1, sizeof(char*)));
  if (!argv) return nullptr;
  try {
    SplitWords(line, count, argv);
  } catch (...) {
    FreeArgv(argv);
    return nullptr;
  }
  return argv;
}

void RelevanceSubstitution::FreeArgv(char** argv) {
  if (!argv) return;
  for (char** p = argv; *p; ++p) std::free(*p);
  std::free(argv);
}
