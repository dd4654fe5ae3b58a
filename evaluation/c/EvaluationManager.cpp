#include "EvaluationManager.h"

EvaluationManager& EvaluationManager::The() {
  static EvaluationManager manager;
  return manager;
}

AdviceList& AdviceList::TheAdviceList() {
  static AdviceList list;
  return list;
}

AdvicePool& AdvicePool::TheAdvicePool() {
  static AdvicePool pool;
  return pool;
}

ProcessTable& ProcessTable::TheProcessTable() {
  static ProcessTable table;
  return table;
}
