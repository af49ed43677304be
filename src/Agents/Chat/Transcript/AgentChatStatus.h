#pragma once

#include <QString>

namespace qm {

// Where a native chat's agent stands, as its transcript reports it. Only `failed`
// carries a message: the error the agent reported.
struct AgentChatStatus {
    enum class Kind { failed, starting, idle, working, needsApproval, exited };

    Kind kind = Kind::starting;
    QString failureMessage;

    static AgentChatStatus failed(QString message) { return {Kind::failed, std::move(message)}; }
    static AgentChatStatus starting() { return {Kind::starting, {}}; }
    static AgentChatStatus idle() { return {Kind::idle, {}}; }
    static AgentChatStatus working() { return {Kind::working, {}}; }
    static AgentChatStatus needsApproval() { return {Kind::needsApproval, {}}; }
    static AgentChatStatus exited() { return {Kind::exited, {}}; }

    friend bool operator==(const AgentChatStatus&, const AgentChatStatus&) = default;
};

// The status as the card's label shows it.
inline QString statusLabel(AgentChatStatus::Kind kind) {
    switch (kind) {
    case AgentChatStatus::Kind::starting: return QStringLiteral("Starting");
    case AgentChatStatus::Kind::idle: return QStringLiteral("Ready");
    case AgentChatStatus::Kind::working: return QStringLiteral("Working");
    case AgentChatStatus::Kind::needsApproval: return QStringLiteral("Needs you");
    case AgentChatStatus::Kind::exited: return QStringLiteral("Exited");
    case AgentChatStatus::Kind::failed: return QStringLiteral("Error");
    }
    return {};
}

}  // namespace qm
