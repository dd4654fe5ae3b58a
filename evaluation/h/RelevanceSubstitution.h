// RelevanceSubstitution: relevance inside texts, for the action scripts.
//
// SubstituteStrings copies a text, replacing each {expression} by the text
// values of the expression ("{{" gives one "{"; inside an expression "}}"
// gives one "}"). ConvertToArgv splits a command line into words (blanks and
// tabs separate, double quotes group, \" inside quotes is a quote) for a
// direct exec: no shell ever sees the words.
//
// The evaluation of one expression goes through EvaluateRelevanceAsString,
// whose engine-backed form is still to come: until it arrives the evaluator
// is a replaceable function (SetEvaluator), and without one every
// expression fails. Main thread only.
#pragma once

#include "Stringy.h"

class RelevanceSubstitution {
public:
  typedef bool (*Evaluator)(const char* text, unsigned long length, Stringy& out);

  // False when a brace is not closed or an evaluation fails; out then holds
  // what was written so far.
  static bool SubstituteStrings(const char* text, unsigned long length, Stringy& out);
  // Appends every value of the expression to out, nothing between them.
  static bool EvaluateRelevanceAsString(const char* text, unsigned long length, Stringy& out);
  // A malloc'ed, null-terminated array of malloc'ed words; null for a null
  // or empty line, white space only, or a quote left open. The caller frees
  // the words and the array (FreeArgv).
  static char** ConvertToArgv(const char* line);
  static void FreeArgv(char** argv);

  // Replaces the evaluator; null brings back the one that fails.
  static void SetEvaluator(Evaluator evaluator);
};
