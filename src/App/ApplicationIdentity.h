#pragma once

#include <QString>

// How the application names itself to Qt, the desktop and the user. Main thread,
// before the first window.
namespace qm::ApplicationIdentity {

// The version the build was made from: the project's version.
QString version();
// Sets the application's name, organisation, desktop file and version on the running
// application, which About and the version the agents are told read back.
void apply();

}  // namespace qm::ApplicationIdentity
