// AdviceListReceiver: the receivers that turn a walk over a content file into
// entries of the advice list. Only the process-wide evaluation context is
// here yet.
//
// context: the one InspectorContext that every evaluation of the agent uses,
// or null when none has been made. Written once on the main thread at
// start-up, read on the main thread.
#pragma once

class InspectorContext;

class AdviceListReceiver {
public:
  static InspectorContext* context;
};
