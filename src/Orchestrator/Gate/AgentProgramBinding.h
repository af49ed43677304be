#pragma once

#include <optional>

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QPointer>
#include <QString>

#include "Orchestrator/Gate/Orchestrator.h"

namespace qm {

class AgentInstallOffers;
struct GateCall;

// The gate's binding of the calls that act on a coding agent's program rather than on a
// card: an install binds the one offer the user approved in the very next turn and
// replaces the call's arguments with it; an update and an inspection settle one coding
// agent from the final plan and its installed program. Each stage answers the exit result
// that ends the call, or none to go on; a refusal leaves through the gate's common exit
// with telemetry. Main thread only.
struct AgentProgramBinding {
    static const QString installOfferRefusal;

    // install_terminal_agent: the offer's arguments in place of the call's.
    static std::optional<QJsonObject> installOffer(Orchestrator& gate, GateCall& call);
    // update_terminal_agent and inspect_terminal_agent: awaits the program lookup, after which
    // the orchestrator is checked again (none when it is gone, with the call ended by the caller).
    static QCoro::Task<std::optional<QJsonObject>> updateAndInspection(QPointer<Orchestrator> gate, GateCall& call);

    // The complete arguments of an install call that presents a live offer of this
    // conversation, session generation and the turn right after the offer's, whose recipe is
    // still valid; the offer is used up. None refuses, and leaves the offer as it was (an
    // offer past 300 s at `now` is dropped either way).
    static std::optional<QJsonObject> bindAgentInstallOffer(AgentInstallOffers& offers, const QJsonObject& args,
                                                            const ToolExecutionContext& context, const QDateTime& now);

private:
    static QCoro::Task<std::optional<QJsonObject>> update(QPointer<Orchestrator> gate, GateCall& call);
    static QCoro::Task<std::optional<QJsonObject>> inspection(QPointer<Orchestrator> gate, GateCall& call);
};

}  // namespace qm
