// The per-call stages that keep the model's calls on the session's owned computer-use task.
#include "Voice/Dispatch/ToolBatch.h"
#include "Voice/Dispatch/ToolBatchCallGate.h"
#include "Voice/Dispatch/VoiceToolCalls.h"

namespace qm {

QCoro::Task<ToolBatch::Step> ToolBatch::checkOwnedComputerUseCheckpoint(ToolBatchCallGate&) { co_return Step::goOn; }

QCoro::Task<ToolBatch::Step> ToolBatch::keepCallOnOwnedComputerUse(ToolBatchCallGate&) { co_return Step::goOn; }

void ToolBatch::rewriteToVisualFallback(ToolBatchCallGate& gate, const QString& appName) {
    std::optional<OwnedComputerUseWorkflow>& live = m_calls->directPaths().ownedComputerUseWorkflow;
    if (live) live->requiresVisualObservation = true;
    gate.regate(ToolName::listScreenElements,
                QJsonObject{{QStringLiteral("name"), appName}, {QStringLiteral("visual"), true}});
}

}  // namespace qm
