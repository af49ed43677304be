#pragma once

#include <optional>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QPointer>

namespace qm {

class Orchestrator;
struct GateCall;

// The gate's binding of what a call does in another application: the continuation of a
// computer-control task, a point on a window image, numbered controls and sequences, the
// window of a scroll, the typing target (a named-application delivery during a task runs
// again as typing), and a keyboard shortcut's target with its menu path. Each answers the
// exit result that ends the call, or none to go on. Main thread only.
struct ScreenGateStages {
    // Whether a computer-control task is active for exactly the call's conversation, session
    // generation and user turn; false when any of the three is missing.
    static bool activeComputerControlTask(const Orchestrator& gate, const GateCall& call);
    static QCoro::Task<std::optional<QJsonObject>> bind(QPointer<Orchestrator> gate, GateCall& call);
};

}  // namespace qm
