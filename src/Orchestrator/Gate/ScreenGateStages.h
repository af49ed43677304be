#pragma once

#include <optional>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QPointer>

namespace qm {

class Orchestrator;
struct GateCall;
struct ComputerUseCallIdentity;

// The gate's binding of what a call does in another application: the continuation of a
// computer-control task, a point on a window image, numbered controls and sequences, the
// window of a scroll, the typing target (a named-application delivery during a task runs
// again as typing), a keyboard shortcut's target with its menu path, and the application a raw
// driver call acts in. Each answers the exit result that ends the call, or none to go on. Main
// thread only.
struct ScreenGateStages {
    // Whether a computer-control task is active for exactly the call's conversation, session
    // generation and user turn; false when any of the three is missing.
    static bool activeComputerControlTask(const Orchestrator& gate, const GateCall& call);
    static QCoro::Task<std::optional<QJsonObject>> bind(QPointer<Orchestrator> gate, GateCall& call);

private:
    // A task token carried into an application (ScreenGateStages.cpp).
    static std::optional<QJsonObject> appContinuation(Orchestrator& gate, GateCall& call);
    static std::optional<QJsonObject> listingContinuation(Orchestrator& gate, GateCall& call);
    // The point, control and sequence a pointer acts on.
    static QCoro::Task<std::optional<QJsonObject>> visualPoint(QPointer<Orchestrator> gate, GateCall& call);
    static QCoro::Task<std::optional<QJsonObject>> control(QPointer<Orchestrator> gate, GateCall& call);
    static QCoro::Task<std::optional<QJsonObject>> controlSequence(QPointer<Orchestrator> gate, GateCall& call);
    static QCoro::Task<std::optional<QJsonObject>> scrollWindow(QPointer<Orchestrator> gate, GateCall& call);

    // Typing, a delivery rebound to typing and a shortcut (ScreenGateStagesTyping.cpp).
    static QCoro::Task<std::optional<QJsonObject>> taskEditorDelivery(QPointer<Orchestrator> gate, GateCall& call);
    static QCoro::Task<std::optional<QJsonObject>> typingTarget(QPointer<Orchestrator> gate, GateCall& call);
    static QCoro::Task<std::optional<QJsonObject>> activeTaskEditor(QPointer<Orchestrator> gate, GateCall& call);
    static QCoro::Task<std::optional<QJsonObject>> shortcutTarget(QPointer<Orchestrator> gate, GateCall& call);
    static std::optional<QJsonObject> menuPath(Orchestrator& gate, GateCall& call);
    // The running application behind a raw driver call's process (ScreenGateStages.cpp).
    static void driverTarget(const Orchestrator& gate, GateCall& call);

    // The call's scope as the driver takes it.
    static ComputerUseCallIdentity identity(const GateCall& call);
    // Sets each key of a driver's or toolkit's answer: a "_" key into the bindings, any
    // other into the arguments; every other value stays.
    static void merge(GateCall& call, const QJsonObject& answer);
};

}  // namespace qm
