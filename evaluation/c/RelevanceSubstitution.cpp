#include "RelevanceSubstitution.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "AdviceList.h"
#include "AdviceListReceiver.h"
#include "ContentEvaluationTimer.h"
#include "ExpressionMessageMaker.h"
#include "GuardReceiver.h"
#include "RawInspectorEvaluator.h"

void (*RelevanceSubstitution::s_refreshProcessTable)() = nullptr;

namespace {

RelevanceSubstitution::Evaluator g_evaluator = nullptr;

void RefreshProcesses() {
  if (RelevanceSubstitution::s_refreshProcessTable) RelevanceSubstitution::s_refreshProcessTable();
}

void Feed(StringGuardReceiver& receiver, const char* text, unsigned long length) {
  receiver.Reset();
  receiver.Start();
  receiver.Receive(ConstData(text, length));
  receiver.ReceiveEnd();
}

// Before LoadEngine every entry point is null.
bool EngineBound() { return RawInspectorEvaluator::Create_New_Inspector_Expression != nullptr; }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Splits line; false for an open quote.
bool SplitArguments(const char* line, std::vector<std::string>& arguments) {
  const char* p = line;
  for (;;) {
    while (IsBlank(*p)) ++p;
    if (!*p) return true;
    std::string argument;
    while (*p && !IsBlank(*p)) {
      if (*p != '"') {
        argument += *p++;
        continue;
      }
      ++p;
      for (;;) {
        if (!*p) return false;
        if (p[0] == '\\' && p[1] == '"') {
          argument += '"';
          p += 2;
        } else if (*p == '"') {
          ++p;
          break;
        } else {
          argument += *p++;
        }
      }
    }
    arguments.push_back(argument);
  }
}

}  // namespace

bool RelevanceSubstitution::SubstituteStrings(const char* text, unsigned long length, Stringy& out) {
  std::optional<ContentEvaluationTimer> timer;
  if (AdviceList::Exists()) {
    const AdviceList& list = AdviceList::TheAdviceList();
    if (list.currentIndex < list.Count()) timer.emplace("Relevance Substitution", list[list.currentIndex]);
  }
  unsigned long i = 0;
  while (i < length) {
    const char c = text[i];
    if (c != '{') {
      out += ConstData(text + i, 1);
      ++i;
      continue;
    }
    if (i + 1 < length && text[i + 1] == '{') {
      out += '{';
      i += 2;
      continue;
    }
    if (i + 1 == length) {
      // An opening brace as the very last character is text.
      out += '{';
      break;
    }
    std::string expression;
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
      expression += text[j++];
    }
    if (!closed) return false;
    if (!EvaluateRelevanceAsString(expression.data(), expression.size(), out)) return false;
    i = j + 1;
  }
  return true;
}

bool RelevanceSubstitution::EvaluateRelevanceAsString(const char* text, unsigned long length, Stringy& out) {
  if (g_evaluator) return g_evaluator(text, length, out);
  if (!EngineBound()) return false;
  try {
    RefreshProcesses();
    StringGuardReceiver receiver(AdviceListReceiver::context);
    Feed(receiver, text, length);
    if (!receiver.Usable()) return false;
    receiver.CloseExpression();
    RawInspectorEvaluator::Coerce_Inspector_Expression(receiver.Handle(), "string", "string");
    for (const InspectorValue* value = RawInspectorEvaluator::First_Value_Of_Inspector_Expression(receiver.Handle());
         value; value = RawInspectorEvaluator::Next_Value_Of_Inspector_Expression(receiver.Handle())) {
      out += ConstData(value->m_bytes, value->m_length);
    }
    return true;
  } catch (...) {
    return false;
  }
}

bool RelevanceSubstitution::EvaluateRelevanceAsString(const char* text, unsigned long length,
                                                      StringGuardReceiver& receiver, ExpressionMessageMaker& maker) {
  // The caller's receiver exists, so an engine is bound.
  try {
    RefreshProcesses();
    Feed(receiver, text, length);
    receiver.CloseExpression();
    RawInspectorEvaluator::Coerce_Inspector_Expression(receiver.Handle(), "string", "string");
    return true;
  } catch (...) {
    maker.HandleParsingException();
    return false;
  }
}

char** RelevanceSubstitution::ConvertToArgv(const char* line) {
  if (!line) return nullptr;
  std::vector<std::string> arguments;
  if (!SplitArguments(line, arguments) || arguments.empty()) return nullptr;
  char** argv = static_cast<char**>(std::malloc((arguments.size() + 1) * sizeof(char*)));
  if (!argv) return nullptr;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    argv[i] = static_cast<char*>(std::malloc(arguments[i].size() + 1));
    if (!argv[i]) {
      for (std::size_t k = 0; k < i; ++k) std::free(argv[k]);
      std::free(argv);
      return nullptr;
    }
    std::memcpy(argv[i], arguments[i].c_str(), arguments[i].size() + 1);
  }
  argv[arguments.size()] = nullptr;
  return argv;
}

void RelevanceSubstitution::FreeArgv(char** argv) {
  if (!argv) return;
  for (char** word = argv; *word; ++word) std::free(*word);
  std::free(argv);
}

void RelevanceSubstitution::SetEvaluator(Evaluator evaluator) { g_evaluator = evaluator; }
