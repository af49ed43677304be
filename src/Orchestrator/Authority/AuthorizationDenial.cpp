#include "Orchestrator/Authority/AuthorizationDenial.h"

#include <QJsonObject>

#include "Orchestrator/Gate/ToolExecutionContext.h"

namespace qm::IntentAuthority {

QString denialMessage(Denial denial, const QString& appName) {
    (void)denial;
    (void)appName;
    return QStringLiteral("I couldn't bind that action and destination to your exact words, so I didn't perform it.");
}

std::optional<QString> authorizationDenial(const QString& name, const QJsonObject& args,
                                           const ToolExecutionContext& context, const QDateTime& now) {
    (void)name;
    (void)args;
    (void)context;
    (void)now;
    return denialMessage(Denial::actionAndDestinationUnbound);
}

std::optional<QString> alternateTranscriptAuthority(const QString& name, const QJsonObject& args,
                                                    const ToolExecutionContext& context, const QDateTime& now) {
    (void)name;
    (void)args;
    (void)context;
    (void)now;
    return std::nullopt;
}

bool transcriptsDescribeSameUtterance(const QString& first, const QString& second) {
    (void)first;
    (void)second;
    return false;
}

}  // namespace qm::IntentAuthority
