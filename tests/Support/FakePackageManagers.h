#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "Agents/Installers/TerminalAgentInstaller.h"

namespace qm::test {

// A private home and bin folder in which fake npm, node, brew and agent programs are
// placed, and an installer host that finds nothing else: no fixed system folder, no
// login shell, and a PATH of the bin folder only.
class FakePackageManagers {
public:
    FakePackageManagers() {
        home = folder.filePath(QStringLiteral("home"));
        bin = folder.filePath(QStringLiteral("bin"));
        QDir().mkpath(home);
        QDir().mkpath(bin);
        host.homeDirectory = home;
        host.temporaryDirectory = folder.path();
        host.userName = QStringLiteral("ann");
        host.applicationEnvironment = {{QStringLiteral("PATH"), bin}};
    }

    // A fake program at `directory`/`name` behaving as the ".fake" lines say; its calls
    // are recorded in the file `recordPath(name)`.
    QString place(const QString& name, const QStringList& lines, const QString& directory = {}) {
        const QString where = directory.isEmpty() ? bin : directory;
        QDir().mkpath(where);
        const QString path = where + u'/' + name;
        QFile::remove(path);
        QFile::link(QStringLiteral(QM_TEST_PROGRAMS_DIR "/fake-package-manager"), path);
        QStringList all = lines;
        all.prepend(QStringLiteral("record ") + recordPath(name));
        write(path + QStringLiteral(".fake"), all.join(u'\n').toUtf8() + '\n');
        return path;
    }

    QString recordPath(const QString& name) const { return folder.filePath(name + QStringLiteral(".record")); }

    // Every recorded call of the program: the arguments and the environment of each.
    struct Call {
        QStringList arguments;
        QStringList environment;
    };
    QList<Call> calls(const QString& name) const {
        QFile file(recordPath(name));
        QList<Call> found;
        if (!file.open(QIODevice::ReadOnly)) return found;
        for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n')) {
            if (line == QLatin1String("run"))
                found.append(Call{});
            else if (line.startsWith(QLatin1String("arg ")) && !found.isEmpty())
                found.back().arguments.append(line.mid(4));
            else if (line.startsWith(QLatin1String("env ")) && !found.isEmpty())
                found.back().environment.append(line.mid(4));
        }
        return found;
    }

    static void write(const QString& path, const QByteArray& data) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(data);
    }
    static void writeExecutable(const QString& path, const QByteArray& data) {
        write(path, data);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QTemporaryDir folder;
    QString home;
    QString bin;
    TerminalAgentInstaller::Host host;
};

}  // namespace qm::test
