#include "ReportManager.h"

ReportManager& ReportManager::The() {
  static ReportManager manager;
  return manager;
}
