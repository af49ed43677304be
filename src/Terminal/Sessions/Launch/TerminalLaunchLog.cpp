#include "Terminal/Sessions/Launch/TerminalLaunchLog.h"

QM_LOGGING_CATEGORY(lcTerminalLaunch, "terminal-launch")
