#pragma once

#include <QLoggingCategory>

// Every area logs under "com.quillmere.app.<area>", info and above by default.
// Messages are key=value; a private value (a key, a prompt, a path of the user's)
// is never logged.
#define QM_DECLARE_LOGGING_CATEGORY(name) Q_DECLARE_LOGGING_CATEGORY(name)
#define QM_LOGGING_CATEGORY(name, area) Q_LOGGING_CATEGORY(name, "com.quillmere.app." area, QtInfoMsg)
