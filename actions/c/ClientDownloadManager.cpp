#include "ClientDownloadManager.h"

ClientDownloadManager& ClientDownloadManager::The() {
  static ClientDownloadManager manager;
  return manager;
}

unsigned long ClientDownloadManager::DoWork(unsigned long& actionId, Stringy&) {
  actionId = 0;
  return 0;
}
