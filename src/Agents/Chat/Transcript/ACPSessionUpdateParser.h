#pragma once

#include <cstdint>
#include <optional>

#include <QJsonObject>
#include <QList>
#include <QString>

#include "Agents/Chat/Transcript/AgentChatEvent.h"
#include "Agents/Chat/Transcript/AgentChatTime.h"

namespace qm {

// Maps the session updates and permission requests of an Agent Client Protocol agent
// (Gemini CLI, OpenCode, Grok) to chat events. The protocol's chunks carry no block ids
// and not always a message id, so the parser makes them: one assistant message per turn,
// split into a new text and reasoning block after each tool call or plan and wherever the
// agent's own message id changes. A user message ends the turn before it. A plain value
// owned by one adapter; one update at a time.
struct ACPSessionUpdateParser {
    // "acp-turn-" and the turn's number while a turn runs; none after a user message.
    std::optional<QString> turnMessageID;
    std::int64_t turnCounter = 0;
    // The text segment of the turn; a tool call or a plan closes one.
    std::int64_t segment = 0;
    // Only grows: user messages keep distinct ids across turns.
    std::int64_t userCounter = 0;
    // The agent's id of the message the turn's last answer chunk came from.
    std::optional<QString> answerSourceID;
    // While a saved session replays, its agent's own internal turns are dropped.
    bool hidingInternalTurns = false;

    // Before a prompt is sent.
    void beginTurn();
    // Before a saved session is reloaded: its replay holds many turns, each begun by the
    // first answer, tool call or plan after a user message. `hidesInternalTurns` says the
    // agent replays its model's own context and tool exchanges as messages.
    void beginReplay(bool hidesInternalTurns);
    // Once the reload has been answered or failed.
    void endReplay();

    // The events of one update object (no more than one); none for a kind it does not
    // know or an update it cannot use. An answer or reasoning chunk, a tool call or a plan
    // with no turn running begins one.
    QList<AgentChatEvent> events(const QJsonObject& update, AgentChatTimestamp now);

    // The card for a permission request's parameters, under the adapter's `requestID`.
    // An answer of a kind the agent did not name shows as allow once, undeclared; with no
    // usable answers the card offers our three, undeclared.
    static AgentPermissionRequest permissionRequest(const QString& requestID, const QJsonObject& params,
                                                    AgentChatTimestamp now);

    friend bool operator==(const ACPSessionUpdateParser&, const ACPSessionUpdateParser&) = default;
};

}  // namespace qm
