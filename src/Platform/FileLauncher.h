#pragma once

#include <QString>

namespace qm {

// Hands a file to the desktop: open it with its default application, or show it
// selected in the file manager. Neither waits for what the desktop does with it.
// Main thread only.
class FileLauncher {
public:
    virtual ~FileLauncher() = default;

    // `path` is absolute and names an existing entry. False when the request could
    // not be handed over.
    virtual bool open(const QString& path) = 0;
    // Selects the entry in a file manager window, or opens its folder when no file
    // manager takes the request. False when neither could be handed over.
    virtual bool reveal(const QString& path) = 0;
};

}  // namespace qm
