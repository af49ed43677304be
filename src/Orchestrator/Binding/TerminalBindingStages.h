#pragma once

#include <expected>
#include <functional>

#include <QJsonObject>
#include <QList>
#include <QString>

#include "Core/Tools/ToolName.h"
#include "Orchestrator/Gate/GateBindings.h"
#include "Orchestrator/Gate/ToolExecutionContext.h"
#include "Terminal/Sessions/TerminalSessionReferencePolicy.h"

namespace qm {

class TerminalTargetBinder;

// A binding stage's refusal: the tool result, and whether the gate's common exit records
// telemetry for it (a direct exit does not).
struct GateRefusal {
    QJsonObject result;
    bool recordTelemetry = true;
};

// The gate's target-binding stages of the terminal tools: handoff, terminal delivery
// with its payload authority, screenshot attachment, question answer, read and close.
// Each takes the call and answers the rebound arguments and bindings the gate goes on
// with, or the refusal that ends the call; the call itself is never changed here. None
// suspends. Main thread only.
namespace TerminalBindingStages {

struct Call {
    ToolName name;
    const QJsonObject& args;
    const ToolExecutionContext& context;
    // Live sessions with a card on the active canvas.
    const QList<TerminalSessionReferenceCandidate>& liveCandidates;
    // Sessions with a card on the active canvas, running or not.
    const QList<TerminalSessionReferenceCandidate>& candidates;
    bool trusted = false;
    // What the earlier stages bound, the composer's draft among them; never the arguments'
    // keys of those names.
    const GateBindings& bindings;
};

// The arguments and bindings the gate goes on with.
struct Bound {
    QJsonObject args;
    GateBindings bindings;
};

// Consumes the observed screen frame that authorises one shell command, when the call
// carries its token; true when it did. Gets the arguments with the bound terminal's keys.
using ConsumeScreenCommandAuthority =
    std::function<bool(const QJsonObject& args, const GateBindings& bound, const ToolExecutionContext&)>;

// Whether `bind` binds this tool; it returns every other tool's arguments unchanged.
bool bindsTool(ToolName name);
// A name that is no tool is not bound.
bool bindsTool(const QString& name);

// Dispatches on the tool, parsed from the call's name; other tools come back unchanged.
std::expected<Bound, GateRefusal> bind(const TerminalTargetBinder& binder, const Call& call,
                                       const ConsumeScreenCommandAuthority& consumeScreenCommandAuthority);

std::expected<Bound, GateRefusal> bindHandoff(const TerminalTargetBinder& binder, const Call& call);
std::expected<Bound, GateRefusal> bindTerminalDelivery(
    const TerminalTargetBinder& binder, ToolName tool, const Call& call,
    const ConsumeScreenCommandAuthority& consumeScreenCommandAuthority);
std::expected<Bound, GateRefusal> bindCardTool(const TerminalTargetBinder& binder, ToolName tool, const Call& call);

}  // namespace TerminalBindingStages
}  // namespace qm
