#pragma once

#include <functional>
#include <optional>

#include <QDir>
#include <QString>
#include <QUrl>

#include "Terminal/Sessions/TerminalSessionServices.h"

namespace qm {

// What the terminal manager is made with.
struct TerminalManagerServices {
    // An installed application bundle and the identifier it reports about itself.
    struct InstalledApplication {
        QUrl bundleURL;
        std::optional<QString> reportedAppId;
    };

    // What every new session gets of the rest of the application; its clock is the
    // manager's.
    TerminalSessionServices session;
    // Where the home-folder fallback looks: <home>/.local/bin/<program>.
    QString homeDirectory = QDir::homePath();
    // Finds an installed desktop application by app id. None here finds none,
    // which skips the Codex desktop application fallback.
    std::function<std::optional<InstalledApplication>(const QString& appId)> installedApplicationLookup;
};

}  // namespace qm
