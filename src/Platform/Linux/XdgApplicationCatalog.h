#pragma once

#include <optional>

#include <QStringList>

#include "Platform/ApplicationCatalog.h"

namespace qm {

// One application's desktop entry, as far as launching it needs.
struct DesktopEntry {
    InstalledApplication application;
    // The Exec line split into its arguments, escapes resolved, field codes kept.
    QStringList command;
    QString workingDirectory;  // Path=
};

// The applications of the XDG desktop entries under <data dir>/applications, the
// user's data folder first. Entries are read without following links and at most
// 64 KiB each; hidden and NoDisplay entries are left out. Launching runs the Exec
// line's program directly, never through a shell, with field codes removed. Any
// thread; every call reads the folders again.
class XdgApplicationCatalog final : public ApplicationCatalog {
public:
    struct Environment {
        QString dataHome;      // $XDG_DATA_HOME, else ~/.local/share
        QStringList dataDirs;  // $XDG_DATA_DIRS, else /usr/local/share and /usr/share

        static Environment fromProcess();
    };

    explicit XdgApplicationCatalog(Environment environment = Environment::fromProcess());

    std::expected<QList<InstalledApplication>, DesktopError> installedApplications() override;
    std::expected<qint64, DesktopError> launch(const QString& id, const QStringList& arguments = {},
                                               const QStringList& options = {}) override;

    std::expected<QList<DesktopEntry>, DesktopError> entries();

    // The Exec value split as the desktop entry format quotes it; none when its
    // quoting is broken.
    static std::optional<QStringList> splitExec(const QString& exec);
    // The program and arguments to run: field codes removed, %f/%u replaced by the
    // first argument and %F/%U by all of them. Refused when the program or an
    // argument begins with "-" and so would be read as an option, or a word holds a NUL.
    static std::expected<QStringList, DesktopError> commandLine(const QStringList& command,
                                                                const QStringList& arguments);

private:
    Environment m_environment;
};

}  // namespace qm
