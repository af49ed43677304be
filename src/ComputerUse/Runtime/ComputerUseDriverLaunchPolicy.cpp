#include "ComputerUse/Runtime/ComputerUseDriverLaunchPolicy.h"

namespace qm::ComputerUseDriverLaunchPolicy {

QMap<QString, QString> sanitizedEnvironment(const QMap<QString, QString>& parent, const QString& hostAppId,
                                            const QString& userPolicyPath) {
    QMap<QString, QString> environment;
    for (auto it = parent.cbegin(); it != parent.cend(); ++it) {
        if (it.key().startsWith(QLatin1String("CUA_DRIVER_")) || it.key() == QLatin1String("CUA_TELEMETRY_ENABLED"))
            continue;
        environment.insert(it.key(), it.value());
    }
    environment.insert(QStringLiteral("CUA_DRIVER_EMBEDDED"), QStringLiteral("1"));
    environment.insert(QStringLiteral("CUA_DRIVER_HOST_BUNDLE_ID"), hostAppId);
    environment.insert(QStringLiteral("CUA_DRIVER_POLICY_FILE"), userPolicyPath);
    environment.insert(QStringLiteral("CUA_DRIVER_RS_UPDATE_CHECK"), QStringLiteral("false"));
    environment.insert(QStringLiteral("CUA_DRIVER_RS_TELEMETRY_ENABLED"), QStringLiteral("false"));
    environment.insert(QStringLiteral("CUA_TELEMETRY_ENABLED"), QStringLiteral("false"));
    return environment;
}

QStringList serveArguments(const QString& socket, const QString& pidFile, const QString& hostAppId,
                           const QString& sessionPolicyPath) {
    return {
        QStringLiteral("serve"),
        QStringLiteral("--embedded"),
        QStringLiteral("--socket"),
        socket,
        QStringLiteral("--pid-file"),
        pidFile,
        QStringLiteral("--host-bundle-id"),
        hostAppId,
        QStringLiteral("--no-permissions-gate"),
        QStringLiteral("--glide-ms"),
        QStringLiteral("50"),
        QStringLiteral("--dwell-ms"),
        QStringLiteral("0"),
        QStringLiteral("--permission-mode"),
        QStringLiteral("bounded"),
        QStringLiteral("--session-policy"),
        sessionPolicyPath,
        QStringLiteral("--approve-session-policy"),
    };
}

}  // namespace qm::ComputerUseDriverLaunchPolicy
