#include "Orchestrator/ScreenTools/ScreenTools.h"

#include "Orchestrator/Tools/ToolResults.h"

namespace qm {

QCoro::Task<QJsonObject> ScreenTools::listScreenElements(QJsonObject, ToolExecutionContext,
                                                         EffectCancellationTokenPtr) {
    co_return ToolResults::notAvailable();
}

QCoro::Task<QJsonObject> ScreenTools::clickElement(QJsonObject, EffectCancellationTokenPtr) {
    co_return ToolResults::notAvailable();
}

QCoro::Task<SemanticNamedAppControlSnapshotResult> ScreenTools::snapshotNamedAppControls(SemanticAppDeliveryTarget,
                                                                                         std::optional<QString>) {
    co_return SemanticNamedAppControlSnapshotFailure{QStringLiteral("Not available yet.")};
}

}  // namespace qm
