#include "Support/ChromiumTrustStore.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

namespace qm::test {

ChromiumTrustStore::ChromiumTrustStore(const QString& caPemPath, const QString& home) : m_home(home) {
    if (m_home.isEmpty()) m_home = m_ownHome.emplace().path();
    if (QStandardPaths::findExecutable(QStringLiteral("certutil")).isEmpty()) {
        m_error = QStringLiteral(
            "certutil was not found: install libnss3-tools (scripts/bootstrap) so that "
            "Chromium can be made to trust the test's certificate authority.");
        return;
    }
    if ((m_ownHome && !m_ownHome->isValid()) || !QDir().mkpath(databasePath())) {
        m_error = QStringLiteral("The private home folder for Chromium could not be made.");
        return;
    }
    QString failure;
    certutil({QStringLiteral("-N"), QStringLiteral("--empty-password")}, &failure);
    if (failure.isEmpty())
        certutil({QStringLiteral("-A"), QStringLiteral("-n"), QString::fromLatin1(authorityNickname),
                  QStringLiteral("-t"), QStringLiteral("C,,"), QStringLiteral("-i"), caPemPath},
                 &failure);
    m_error = failure;
}

QString ChromiumTrustStore::databasePath() const { return QDir(m_home).filePath(QStringLiteral(".pki/nssdb")); }

QString ChromiumTrustStore::certutil(const QStringList& arguments, QString* error) const {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("certutil"), QStringList(arguments)
                                                  << QStringLiteral("-d") << QStringLiteral("sql:") + databasePath());
    const bool finished = process.waitForFinished(30000);
    const QString output = QString::fromLocal8Bit(process.readAll());
    if (error) {
        if (!finished)
            *error = QStringLiteral("certutil %1 did not finish: %2").arg(arguments.value(0), process.errorString());
        else if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            *error = QStringLiteral("certutil %1 failed: %2").arg(arguments.value(0), output.trimmed());
        else
            error->clear();
    }
    if (!finished) process.kill();
    return output;
}

}  // namespace qm::test
