// The start-up both question tools share: the storage root and library
// folder from the settings store, the executable's location, the engine and
// the compatible inspector libraries, and the evaluation context through
// which the engine calls back.
#pragma once

#include <cstdint>

#include "EvalContext.h"
#include "InspectorLibraryList.h"

struct InspectorSettingData;

// The loader's message sink: a null text prints nothing, any other goes to
// standard error with one line break.
void MsgFunc(const char* text);

// Loads libEngine.so from the library folder and then every compatible
// inspector library; true when the engine is loaded. sink may be null.
bool LoadEngineAndLibraries(void (*sink)(const char*));

// The first entry whose module name is exactly these bytes; null when none.
const InspectorLibraryEntry* FindInspectorLibraryByName(const InspectorLibraryList& list, const char* name,
                                                        std::uint32_t length);

typedef bool (*SettingGetter)(const char* key, InspectorSettingData& data);
typedef bool (*NextSettingGetter)(const char* prefix, int& index, InspectorSettingData& data);

// Reads every site on disk (the site words see them), then fills every word.
void BuildEvalContext(EvalContext& context, SettingGetter getter, NextSettingGetter nextGetter);

// Steps shared by both mains up to the engine: umask, settings, folders,
// executable, module list, loading. False (message already written) when
// the tool must end with -1.
bool StartQuestionTool(int argc, char** argv);
