// Querio: the console question tool.
#include "EvalContext.h"
#include "LinuxQUERIO.h"
#include "QUERIOOptionsManager.h"
#include "QuestionTool.h"
#include "VersionBlock.h"

// The version block is a macro at file scope, apart from main's flow.
KLD_PROGRAM_VERSION_BLOCK("Querio", "6.0.29.06", "Querio");

int main(int argc, char** argv) {
  if (!StartQuestionTool(argc, argv)) return -1;
  EvalContext context;
  BuildEvalContext(context, QUERIOSettingsManager::GetSettingData, QUERIOSettingsManager::GetNextSettingData);
  // With arguments, the named files are read and the status is 1 when one could not be read;
  // without, questions are typed until input ends.
  if (argc >= 2) return LinuxQUERIO::Evaluate(argc, argv, &context);
  LinuxQUERIO::Evaluate(&context);
  return 0;
}
