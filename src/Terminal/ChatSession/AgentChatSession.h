#pragma once

#include <cstdint>
#include <optional>

#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include "Terminal/ChatSession/AgentChatContinuity.h"
#include "Terminal/ChatSession/AgentChatQuestionRequest.h"
#include "Terminal/ChatTranscript/AgentChatMessage.h"
#include "Terminal/ChatTranscript/AgentChatStatus.h"

namespace qm {

// The parts of a native chat's transcript that the canvas reads.
struct AgentChatTranscript {
    AgentChatStatus status;
    // The conversation the agent reported; none until it reported one.
    std::optional<QString> conversationID;
    // The structured questions the agent waits on, oldest first.
    QList<AgentChatQuestionRequest> pendingQuestions;
    QList<AgentChatMessage> messages;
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
    // Changes whenever the session starts or stops its agent.
    std::uint64_t startGeneration = 0;

    // Reported beside the pending questions, so an answer can be tied to the run
    // that asked them.
    std::uint64_t questionGeneration() const { return startGeneration; }
};

}  // namespace qm
