#pragma once

#include "Foundation/Runtime/Logging.h"

namespace qm {

QM_DECLARE_LOGGING_CATEGORY(lcSpeech)

}  // namespace qm
