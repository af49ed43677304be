#pragma once

#include "Foundation/Runtime/Logging.h"

namespace qm {

// What the gate's stages did with a call's payload, one log for all of them.
QM_DECLARE_LOGGING_CATEGORY(lcGatePayload)

}  // namespace qm
