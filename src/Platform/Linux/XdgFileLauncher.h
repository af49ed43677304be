#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include "Platform/FileLauncher.h"

namespace qm {

// Opens through xdg-open (the desktop's default handler) and reveals through the
// file manager's org.freedesktop.FileManager1 interface on the session bus, falling
// back to opening the item's folder when no file manager answers.
class XdgFileLauncher final : public QObject, public FileLauncher {
    Q_OBJECT
public:
    explicit XdgFileLauncher(QDBusConnection connection = QDBusConnection::sessionBus(), QObject* parent = nullptr);

    bool open(const QString& path) override;
    bool reveal(const QString& path) override;

private:
    QDBusConnection m_connection;
};

}  // namespace qm
