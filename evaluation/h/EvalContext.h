// EvalContext: the question tools' evaluation context: the six word groups
// of InspectorContext.h (26 words) and nothing else.
//
// It is no interrupter: the engine finds no InspectorInterrupter in it and
// evaluates every question to its end. The tools leave the group lookup
// null. Wholly inline, like InspectorContext.
#pragma once

#include "InspectorContext.h"

class EvalContext : public InspectorContext,
                    public InspectorStorageWords,
                    public InspectorSiteWords,
                    public InspectorProcessWords,
                    public InspectorLibraryWords,
                    public InspectorSettingWords,
                    public InspectorHostWords {};
