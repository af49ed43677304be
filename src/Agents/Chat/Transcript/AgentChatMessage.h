#pragma once

#include <QList>
#include <QString>

#include "Agents/Chat/Session/AgentChatAttachment.h"
#include "Agents/Chat/Transcript/AgentChatBlock.h"
#include "Agents/Chat/Transcript/AgentChatTime.h"

namespace qm {

// Who speaks a message; `system` carries the notices the application writes.
enum class AgentChatRole { user, assistant, system };

QString rawValue(AgentChatRole role);
std::optional<AgentChatRole> agentChatRoleFromRawValue(const QString& text);

// One bubble of a native chat's conversation.
struct AgentChatMessage {
    QString id;
    AgentChatRole role = AgentChatRole::assistant;
    QList<AgentChatBlock> blocks;
    // Files the user attached; user messages only.
    QList<AgentChatAttachment> attachments;
    AgentChatTimestamp createdAt{};
    // True while the agent still adds to it.
    bool isStreaming = false;

    // The texts of its text blocks joined by line feeds; a single text block's text as
    // stored, the empty text when there is none (defined in AgentChatTranscriptSummaries.cpp).
    QString plainText() const;

    friend bool operator==(const AgentChatMessage&, const AgentChatMessage&) = default;
};

}  // namespace qm
