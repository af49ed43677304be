#pragma once

#include "Foundation/Runtime/Logging.h"

// Process launches of terminal cards: "com.quillmere.app.terminal-launch".
QM_DECLARE_LOGGING_CATEGORY(lcTerminalLaunch)
