#pragma once

#include <expected>
#include <optional>

#include <QCoro/QCoroTask>
#include <QString>

#include "Core/Update/InstallLocations.h"
#include "Core/Update/ReleaseTrust.h"
#include "Core/Update/UpdateError.h"

namespace qm {

// The move of a bundle started elsewhere into "/opt/quillmere" (a first system-wide copy
// when /opt is writable) or "~/.local/opt/quillmere": a verified copy placed atomically,
// or a verified copy already there that is at least as new, then a helper that reopens
// it once this process has quit. Runs before the services start.
class ApplicationRelocator {
public:
    struct Services {
        InstallLocations locations;
        std::optional<QString> runningBundle;
        std::optional<QString> runningIdentifier;
        ReleaseTrust trust;
        qint64 processId = 0;
        QString zsh = QStringLiteral("/bin/zsh");
    };

    static bool shouldOfferRelocation(const Services& services);
    // Where the move will go, as the offer names it.
    static QString preferredDestination(const InstallLocations& locations);
    // Off the main thread; returns the bundle to reopen.
    static QCoro::Task<std::expected<QString, UpdateError>> installCurrentApplication(Services services);
    static std::expected<void, UpdateError> scheduleRelaunch(const Services& services, const QString& destination);
};

}  // namespace qm
