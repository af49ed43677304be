#pragma once

#include <expected>

#include <QList>
#include <QString>
#include <QStringList>

#include "Platform/DesktopError.h"

namespace qm {

// An application that can be started.
struct InstalledApplication {
    // The desktop entry id ("org.gnome.TextEditor"), the app id the rest of the code compares.
    QString id;
    QString name;
    // The program the application runs, as its entry names it.
    QString executable;
    QStringList categories;
    // Where its entry was found, in the order names are preferred: the system's
    // folders first, the user's own last.
    int folderRank = 0;
    // What kind of application it is ("Text Editor"), a name a user calls it by; may be empty.
    QString genericName;

    friend bool operator==(const InstalledApplication&, const InstalledApplication&) = default;
};

// The installed applications and how to start one. Blocking (reads files); any thread.
class ApplicationCatalog {
public:
    virtual ~ApplicationCatalog();

    virtual std::expected<QList<InstalledApplication>, DesktopError> installedApplications() = 0;
    // Starts the application, handing it `arguments` (files or addresses) where it
    // takes them; returns the new process id. `options` are the caller's own fixed
    // program options ("--flag"), put right after the program; outside input never goes there.
    virtual std::expected<qint64, DesktopError> launch(const QString& id, const QStringList& arguments = {},
                                                       const QStringList& options = {}) = 0;
};

}  // namespace qm
