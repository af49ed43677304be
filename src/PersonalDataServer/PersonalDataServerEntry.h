#pragma once

#include "Platform/PersonalDataStore.h"

// What the application's loader resolves by name once it has loaded this module: a new store
// on the desktop's data server, owned by the caller.
extern "C" qm::PersonalDataStore* qm_personal_data_store();
