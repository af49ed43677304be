#include "PersonalDataServer/PersonalDataServerEntry.h"

#include "PersonalDataServer/EdsPersonalDataStore.h"

extern "C" qm::PersonalDataStore* qm_personal_data_store() { return new qm::EdsPersonalDataStore; }
