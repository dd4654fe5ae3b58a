#include "EvaluationManager.h"

EvaluationManager& EvaluationManager::The() {
  static EvaluationManager manager;
  return manager;
}

ProcessTable& ProcessTable::TheProcessTable() {
  static ProcessTable table;
  return table;
}
