#pragma once

#include <QDBusConnection>
#include <QString>

namespace qm {

// The computer's name as the user set it: systemd-hostnamed's pretty host name on
// `systemBus`; else `hostName`; else "Computer". Blocks for at most
// `hostnameTimeoutMilliseconds` when hostnamed does not answer.
inline constexpr int hostnameTimeoutMilliseconds = 500;
QString hostnameComputerName(const QDBusConnection& systemBus, const QString& hostName);

}  // namespace qm
