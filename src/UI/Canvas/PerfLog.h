#pragma once

#include "Foundation/Runtime/Logging.h"

// Performance lines of the canvas views ("com.quillmere.app.perf", info level).
QM_DECLARE_LOGGING_CATEGORY(lcPerf)
