#pragma once

#include <optional>

#include <QList>
#include <QString>

#include "Agents/Kinds/AgentKind.h"
#include "Orchestrator/Authority/ExplicitMediaRoutingDecision.h"

class QJsonObject;

// Which coding agents a request to open terminals names ("open two codex terminals and a
// claude one"), and the hold this gives over a create, resume, list or focus call of the
// voice model. Pure; any thread.
namespace qm::IntentAuthority {

// One kind of agent in a multi-terminal request, in the order the user said them.
struct TerminalCreateTargetRun {
    AgentKind agent = AgentKind::shell;
    qint64 count = 1;

    bool operator==(const TerminalCreateTargetRun&) const = default;
};

// What a request to open terminals asks for. Counts are 64-bit and checked: a spoken
// quantity may reach a billion, and one that overflows makes the request invalid.
struct TrustedTerminalCreateSpecification {
    QList<TerminalCreateTargetRun> targetRuns;
    // The number of terminals the words ask for; none when it cannot be told.
    std::optional<qint64> requestedCount;
    // False for a malformed quantity; the runs are then empty and the count none.
    bool isValid = true;

    // The agent of the member at this zero-based position when the runs are laid out one
    // after another; none for a negative position, one past the end, or counts whose sum
    // overflows.
    std::optional<AgentKind> explicitAgent(qsizetype index) const;

    bool operator==(const TrustedTerminalCreateSpecification&) const = default;
};

// Holds a terminal create, resume, list or focus call (facade or internal name) to the agents
// the user's words name: rewrites its "agent", drops a "title" the user never said, turns a
// list or focus call into a create when the words ask to open one, and rejects when the words
// offer alternatives or name no kind. Every other call goes on resolved and unchanged.
ExplicitMediaRoutingDecision routeExplicitTerminalAgent(ToolName tool, const QJsonObject& args,
                                                        const QString& userIntent);
// The same for the model's own name and arguments, resolved here.
ExplicitMediaRoutingDecision routeExplicitTerminalAgent(const QString& name, const QJsonObject& args,
                                                        const QString& userIntent);

// The ordered agent runs and the requested total of a request to open terminals; a request
// without a verb ("two codex terminals") is read as if it began with "open".
TrustedTerminalCreateSpecification trustedTerminalCreateSpecification(const QString& text);

}  // namespace qm::IntentAuthority
