#pragma once

#include <optional>

#include <QString>
#include <QUuid>
#include <QtGlobal>

#include "Agents/Kinds/AgentKind.h"

namespace qm {

// The saved chat a reopen's selector names in the latest listing of saved chats: the words
// the listing searched for, how many chats it showed, that chat's title, and whose chats
// they were: the agent's, and the card's when one card's chats were listed.
struct ListedConversation {
    QString query;
    qsizetype shown = 0;
    QString title;
    std::optional<AgentKind> agent;
    std::optional<QUuid> card;

    bool operator==(const ListedConversation&) const = default;
};

}  // namespace qm
