#pragma once

#include "Foundation/Runtime/Logging.h"

QM_DECLARE_LOGGING_CATEGORY(lcSpeech)
