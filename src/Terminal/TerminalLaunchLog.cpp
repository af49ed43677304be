#include "Terminal/TerminalLaunchLog.h"

QM_LOGGING_CATEGORY(lcTerminalLaunch, "terminal-launch")
