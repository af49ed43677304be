#pragma once

#include <optional>

#include <QString>
#include <QUuid>

#include "Agents/Kinds/AgentKind.h"
#include "Agents/Kinds/TerminalAgentLaunchConfiguration.h"

namespace qm {

// What the canvas needs to make a chat session for a card.
struct AgentChatSessionSettings {
    QUuid id;
    AgentKind agent = AgentKind::claude;
    QString directory;
    QString title;
    TerminalAgentLaunchConfiguration launchConfiguration;
    std::optional<QString> conversationID;
};

}  // namespace qm
