#include "Platform/Linux/HostnameComputerName.h"

#include <QDBusMessage>
#include <QDBusVariant>

namespace qm {

namespace {

QString prettyHostname(const QDBusConnection& bus) {
    if (!bus.isConnected()) return {};
    const QString service = QStringLiteral("org.freedesktop.hostname1");
    QDBusMessage call =
        QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/hostname1"),
                                       QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call << service << QStringLiteral("PrettyHostname");
    const QDBusMessage reply = bus.call(call, QDBus::Block, hostnameTimeoutMilliseconds);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) return {};
    const QVariant value = qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant();
    return value.typeId() == QMetaType::QString ? value.toString().trimmed() : QString();
}

}  // namespace

QString hostnameComputerName(const QDBusConnection& systemBus, const QString& hostName) {
    if (const QString pretty = prettyHostname(systemBus); !pretty.isEmpty()) return pretty;
    if (const QString host = hostName.trimmed(); !host.isEmpty()) return host;
    return QStringLiteral("Computer");
}

}  // namespace qm
