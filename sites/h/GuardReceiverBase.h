// GuardReceiverBase: what the content store asks of a relevance guard. A
// masthead's reader hands its relevance clauses to one, then asks Test and
// Result; the evaluation's guard receivers (GuardReceiver.h) evaluate them
// through the engine. This base evaluates nothing: its Result is always
// true, so a masthead read without an engine counts as relevant.
#pragma once

#include "DataReceiver.h"

class GuardReceiverBase : public DataReceiver {
public:
  virtual void Reset() {}
  virtual void Test() {}
  virtual bool Result() { return true; }
};
