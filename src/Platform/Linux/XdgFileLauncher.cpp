#include "Platform/Linux/XdgFileLauncher.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace qm {

namespace {

constexpr int showItemsTimeoutMilliseconds = 5000;

// Only absolute paths reach the argument list, so none can be read as an option.
bool startOpener(const QString& path) {
    if (!path.startsWith(u'/') || path.contains(QChar(u'\0'))) return false;
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) return false;
    return QProcess::startDetached(opener, {path});
}

}  // namespace

XdgFileLauncher::XdgFileLauncher(QDBusConnection connection, QObject* parent)
    : QObject(parent), m_connection(std::move(connection)) {}

bool XdgFileLauncher::open(const QString& path) { return startOpener(path); }

bool XdgFileLauncher::reveal(const QString& path) {
    if (!path.startsWith(u'/') || path.contains(QChar(u'\0'))) return false;
    const QString folder = QFileInfo(path).absolutePath();
    if (!m_connection.isConnected()) return startOpener(folder);
    QDBusMessage message = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    message << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
    auto* watcher = new QDBusPendingCallWatcher(m_connection.asyncCall(message, showItemsTimeoutMilliseconds), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [folder](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        const QDBusPendingReply<> reply = *finished;
        if (reply.isError()) startOpener(folder);
    });
    return true;
}

}  // namespace qm
