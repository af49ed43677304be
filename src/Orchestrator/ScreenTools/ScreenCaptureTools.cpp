#include "Orchestrator/ScreenTools/ScreenTools.h"

#include "Orchestrator/Tools/ToolResults.h"

namespace qm {

QCoro::Task<QJsonObject> ScreenTools::captureScreenshot(QJsonObject, EffectCancellationTokenPtr) {
    co_return ToolResults::notAvailable();
}

QCoro::Task<QJsonObject> ScreenTools::captureAndAttachScreenshot(QJsonObject, EffectCancellationTokenPtr) {
    co_return ToolResults::notAvailable();
}

QCoro::Task<QJsonObject> ScreenTools::lookAtScreen(ToolExecutionContext, EffectCancellationTokenPtr) {
    co_return ToolResults::notAvailable();
}

}  // namespace qm
