#pragma once

#include <QString>

namespace qm {

// Where a bundle may be installed and where the install code keeps its scratch files.
// The roots are fields so that tests put them in a temporary folder.
struct InstallLocations {
    QString home;                // the user's home folder
    QString systemRoot;          // "/opt"
    QString runtimeDirectory;    // $XDG_RUNTIME_DIR: the helper scripts
    QString temporaryDirectory;  // downloads and the archive's scratch folder

    static InstallLocations forCurrentUser();

    QString systemDestination() const;       // <systemRoot>/quillmere
    QString userApplicationsFolder() const;  // <home>/.local/opt
    QString userDestination() const;         // <home>/.local/opt/quillmere
    // Whether a clean absolute bundle path is one of the two destinations.
    bool isDestination(const QString& bundle) const;
    // The two places as the user reads them: "/opt or ~/.local/opt".
    QString placesText() const;
    // One destination as the user reads it, the home folder written "~".
    QString displayPath(const QString& path) const;
};

}  // namespace qm
