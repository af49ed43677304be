#include "Orchestrator/Authority/NamedAppDelivery.h"

#include <QJsonObject>

namespace qm::IntentAuthority {

ExplicitMediaRoutingDecision routeExplicitNamedAppDelivery(const QString& name, const QJsonObject& args,
                                                           const QString& userIntent) {
    (void)userIntent;
    return ExplicitMediaRoutingDecision::proceed(name, args);
}

std::optional<QString> explicitNamedAppDeliveryTarget(const QString& text) {
    (void)text;
    return std::nullopt;
}

std::optional<bool> userWordsRequestSubmission(const QString& typing, const QString& userIntent) {
    (void)typing;
    (void)userIntent;
    return std::nullopt;
}

std::optional<bool> userWordsRequestSubmission(const QStringList& governingWords) {
    (void)governingWords;
    return std::nullopt;
}

bool namedAppDeliveryHasUnboundContext(const QJsonObject& args, const QString& userIntent) {
    (void)args;
    (void)userIntent;
    return true;
}

}  // namespace qm::IntentAuthority
