#pragma once

#include <QJsonObject>

namespace qm {

class AppState;

// The activity hint shown for one step of a computer-use workflow, and when the
// exact-editor warning waits because the workflow recovers by itself.
namespace ComputerUseReceiptPresentationPolicy {
// True when the step was shown as verified.
bool publishStepProgress(AppState& state, int step, const QJsonObject& result, bool sessionIsCurrent,
                         bool workflowIsTerminalOrSuspended);
bool deferUnboundEditorWarning(const QJsonObject& result, bool hasContinuingLocalWorkflow);
}  // namespace ComputerUseReceiptPresentationPolicy

}  // namespace qm
