#pragma once

#include <optional>

#include <QObject>
#include <QString>
#include <QUuid>

#include "Terminal/ChatSession/AgentChatContinuity.h"

namespace qm {

// What the chat agent is doing, as its transcript reports it.
struct AgentChatStatus {
    enum class Kind { failed, starting, idle, working, needsApproval, exited };
    Kind kind = Kind::starting;
    // For `failed` only.
    QString failureMessage;
    bool operator==(const AgentChatStatus&) const = default;
};

// The parts of a native chat's transcript that the canvas reads.
struct AgentChatTranscript {
    AgentChatStatus status;
    // The conversation the agent reported; none until it reported one.
    std::optional<QString> conversationID;
};

// Stand-in until the native chat session is built: it holds only what is put in
// it and runs no agent. Main thread only.
class AgentChatSession : public QObject {
public:
    explicit AgentChatSession(QUuid sessionID, QObject* parent = nullptr) : QObject(parent), id(sessionID) {}

    const QUuid id;

    AgentChatTranscript transcript;
    AgentChatContinuity continuity;
    // True while an adapter runs the agent and the transcript has not exited.
    bool isRunning = false;
    bool isSending = false;
};

}  // namespace qm
