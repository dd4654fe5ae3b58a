#include "ClientServices.h"

#include <time.h>

UploadManager::UploadManager(const char* name, bool, const FileLocation& temporaryLocation)
    : m_name(name ? name : ""), m_temporaryLocation(temporaryLocation) {}

