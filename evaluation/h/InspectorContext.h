// InspectorContext: the context through which the evaluation engine calls
// back into its host.
//
// Only its polymorphic root is here yet: the host's context derives from it
// and from InspectorInterrupterPort, and the agent finds the interrupter part
// of the context in use by a run-time cross-cast.
#pragma once

class InspectorContext {
public:
  InspectorContext() = default;
  InspectorContext(const InspectorContext&) = delete;
  InspectorContext& operator=(const InspectorContext&) = delete;
  virtual ~InspectorContext();
};
