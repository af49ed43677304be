#pragma once

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace qm::test {

// Writes an executable script at `path` from a child process, so that this process never holds
// it open for writing: a terminal started on another thread forks meanwhile, and a child that
// has not yet reached its exec would still hold the script's write descriptor when the script
// is run ("text file busy"). False when it could not be written.
inline bool writeExecutableScript(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QProcess writer;
    writer.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("cat > \"$1\" && chmod 700 \"$1\""),
                                             QStringLiteral("sh"), path});
    if (!writer.waitForStarted()) return false;
    writer.write(text);
    writer.closeWriteChannel();
    return writer.waitForFinished(-1) && writer.exitStatus() == QProcess::NormalExit && writer.exitCode() == 0;
}

}  // namespace qm::test
