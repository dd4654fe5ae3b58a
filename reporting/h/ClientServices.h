// What the agent frame calls of uploads, archives and the client API
// (registration itself: RegistrationManager.h).
#pragma once

#include "ArchiveManager.h"
#include "ClientAPIManager.h"
#include "RegistrationManager.h"
#include "UploadManager.h"
