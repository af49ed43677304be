#include "Orchestrator/ScreenTools/ScreenTools.h"

#include "Orchestrator/Tools/ToolResults.h"

namespace qm {

QCoro::Task<QJsonObject> ScreenTools::deliverAppPrompt(QJsonObject, ToolExecutionContext, EffectCancellationTokenPtr) {
    co_return ToolResults::notAvailable();
}

}  // namespace qm
