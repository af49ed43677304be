#include "DispatchAuthority/Authority/ComputerUseCompletedGoalFence.h"

#include <QJsonObject>

#include "Core/Tools/ToolCallKeys.h"
#include "Core/Tools/ToolName.h"

namespace qm {

bool ComputerUseCompletedGoalFence::matches(quint64 epoch, qint64 generation) const {
    return completedEpoch == epoch && completedGeneration == generation;
}

QJsonObject ComputerUseCompletedGoalFence::replayResult() {
    return QJsonObject{
        // Nothing ran for this call, so it is not answered as a success of its own.
        {QStringLiteral("status"), QStringLiteral("cancelled")},
        {QStringLiteral("verified"), true},
        {QStringLiteral("effect_committed"), false},
        {QStringLiteral("requested_outcome_verified"), true},
        {QStringLiteral("computer_use_complete"), true},
        {QStringLiteral("deduplicated"), true},
        {GateKeys::kLocalReceiptTool, wireName(ToolName::finishComputerUse)},
        {QStringLiteral("failure_code"), QStringLiteral("computer_control_goal_already_complete")},
        {QStringLiteral("note"),
         QStringLiteral("The original whole goal was already independently verified. No further control was "
                        "executed. Give the user the final result; wait for new user input before another action.")},
    };
}

}  // namespace qm
