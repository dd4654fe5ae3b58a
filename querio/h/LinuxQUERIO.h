// The console front end: questions typed on standard input, or read from the
// question files named on the command line, answered on standard output.
#pragma once

#include <cstdio>

#include "DataReceiver.h"
#include "EvalContext.h"

// Writes every byte it receives to standard output (a NUL included); a line
// break is "\n" and a flush.
class CoutLineReceiver : public LineReceiver {
public:
  void Receive(ConstData text) override {
    if (!text.Empty()) std::fwrite(text.Chars(), 1, text.Length(), stdout);
  }
  void ReceiveLineBreak(Range<std::uint32_t>) override {
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
};

class LinuxQUERIO {
public:
  // Interactive mode: errors, timing and evaluation on, until end of input.
  static void Evaluate(EvalContext* context);
  // File mode over argv[1..]; a first argument starting with "-t" turns
  // timing on. Returns the exit status: 1 when some file could not be read.
  static int Evaluate(int argc, char** argv, EvalContext* context);
};
