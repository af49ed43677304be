#pragma once

#include <QCoro/QCoroTask>
#include <QJsonObject>

#include "Core/Execution/EffectCancellationToken.h"

namespace qm {

class ToolRouter;

// inspect_terminal_agent: runs the read-only inspector on the agent, inspection kind,
// program and folder that the gate bound. The model's own "_" keys never arrive here,
// so the program inspected is only ever one the gate chose. Main thread.
namespace TerminalInspectionTools {

void install(ToolRouter& router);

QCoro::Task<QJsonObject> inspectTerminalAgent(QJsonObject args, EffectCancellationTokenPtr token);

}  // namespace TerminalInspectionTools

}  // namespace qm
