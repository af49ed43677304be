#include "Orchestrator/ScreenTools/ScreenTools.h"

namespace qm {

QCoro::Task<ScreenTools::ScreenGroundedRescueOutcome> ScreenTools::screenGroundedDeliveryRescueInner(
    RescueRequest, EffectCancellationTokenPtr) {
    co_return RescueUnavailable{QStringLiteral("vision_unavailable")};
}

QString ScreenTools::rescueRetryKey(const QString& applicationIdentifier,
                                    const std::optional<QString>& requestedContext, const QString& text) {
    return applicationIdentifier + u'\x1f' + requestedContext.value_or(QString()) + u'\x1f' + text;
}

void ScreenTools::forgetRescueAttempts(const QString& applicationIdentifier,
                                       const std::optional<QString>& requestedContext, const QString& text) {
    m_retryBudget.entries.remove(rescueRetryKey(applicationIdentifier, requestedContext, text));
}

}  // namespace qm
