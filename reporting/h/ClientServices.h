// What the agent frame calls of uploads, archives and the client API
// (registration itself: RegistrationManager.h).
#pragma once

#include <cstdint>

#include "FileLocation.h"
#include "Instant.h"
#include "Stringy.h"
#include "ArchiveManager.h"
#include "UploadManager.h"
#include "ClientAPIManager.h"
#include "RegistrationManager.h"
#include "URL.h"



