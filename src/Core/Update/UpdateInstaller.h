#pragma once

#include <expected>
#include <functional>

#include <QCoro/QCoroTask>
#include <QString>

#include "Core/Update/InstallLocations.h"
#include "Core/Update/ReleaseTrust.h"
#include "Core/Update/UpdateError.h"
#include "Core/Update/UpdateRelease.h"

namespace qm {

// A verified bundle installed in place of the running one: copied into a 0700
// transaction folder beside the installed bundle (".quillmere-install-<UUID>"), verified
// there, the two "Contents" folders exchanged in one step, the installed bundle verified
// again (or swapped back), the update helper started, and the application handed over
// for shutdown. Main thread.
class UpdateInstaller {
public:
    struct Services {
        InstallLocations locations;
        QString installedBundle;  // the running bundle, clean and absolute
        ReleaseTrust trust;
        // The catalog's last word before the exchange.
        std::function<QCoro::Task<bool>(UpdateRelease)> releaseStillMatches;
        // Closes the settings, shuts the services down and ends the process shortly.
        std::function<void()> handOver;
        qint64 processId = 0;
        QString zsh = QStringLiteral("/bin/zsh");
    };

    // Returns once the helper runs and the hand-over was asked for.
    static QCoro::Task<std::expected<void, UpdateError>> stageSwapAndRelaunch(Services services, QString verifiedBundle,
                                                                              UpdateRelease release);
};

}  // namespace qm
