// RelevanceSubstitution: relevance inside action lines and client requests.
//
// SubstituteStrings copies a text, replacing each "{expression}" by the
// expression's string values written one after another; "{{" stands for
// "{", and inside an expression "}}" for "}". EvaluateRelevanceAsString
// evaluates one expression on the agent's context. ConvertToArgv splits a
// command line into malloc'ed arguments. Main thread only.
#pragma once

#include "Stringy.h"

class ExpressionMessageMaker;
class StringGuardReceiver;

class RelevanceSubstitution {
public:
  typedef bool (*Evaluator)(const char* text, unsigned long length, Stringy& out);

  // False for an expression without its closing brace or one that fails;
  // out then holds what was written so far.
  static bool SubstituteStrings(const char* text, unsigned long length, Stringy& out);
  // Appends every string value of the expression to out; false on any
  // failure.
  static bool EvaluateRelevanceAsString(const char* text, unsigned long length, Stringy& out);
  // Leaves the expression coerced to strings in receiver for the caller to
  // read; a failure goes to maker as a parsing failure and gives false.
  static bool EvaluateRelevanceAsString(const char* text, unsigned long length, StringGuardReceiver& receiver,
                                        ExpressionMessageMaker& maker);
  // Arguments separated by blanks and tabs; "..." quotes (\" a quote
  // inside). Null for a null, empty or blank line and for an open quote.
  // The caller frees every string and the array.
  static char** ConvertToArgv(const char* line);
  // Frees what ConvertToArgv made; null is allowed.
  static void FreeArgv(char** argv);

  // Tests: answers every expression in place of the engine; null brings the
  // engine back.
  static void SetEvaluator(Evaluator evaluator);

  // Refreshes the process table before an evaluation; nothing until the
  // agent installs the table's refresh.
  static void (*s_refreshProcessTable)();
};
