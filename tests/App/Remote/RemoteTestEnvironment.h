#pragma once

#include <memory>

#include <QString>

#include "App/AppServices.h"
#include "PlatformFakes/InMemorySecretStore.h"
#include "PlatformFakes/InMemoryUserDefaults.h"
#include "PlatformFakes/RecordingDesktopNotifications.h"
#include "PlatformFakes/SimulatedGlobalHotKeys.h"
#include "PlatformFakes/SimulatedSystemPermissions.h"

namespace qm::test {

// The application on in-memory stand-ins and `clock`, with its support folder; a test
// replaces the members it looks at.
inline AppServices::Environment remoteTestEnvironment(Clock& clock, const QString& supportDirectory) {
    AppServices::Environment environment;
    environment.clock = &clock;
    environment.supportDirectory = supportDirectory;
    environment.defaults = std::make_shared<InMemoryUserDefaults>();
    environment.secrets = std::make_shared<InMemorySecretStore>();
    environment.systemPermissions = std::make_shared<SimulatedSystemPermissions>();
    environment.hotKeys = std::make_shared<SimulatedGlobalHotKeys>();
    environment.notifications = std::make_shared<RecordingDesktopNotifications>();
    environment.installCrashReporter = false;
    return environment;
}

}  // namespace qm::test
