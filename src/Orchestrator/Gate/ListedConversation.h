#pragma once

#include <QString>
#include <QtGlobal>

namespace qm {

// The saved chat a reopen's selector names in the latest listing of saved chats: the words
// the listing searched for, how many chats it showed and that chat's title.
struct ListedConversation {
    QString query;
    qsizetype shown = 0;
    QString title;

    bool operator==(const ListedConversation&) const = default;
};

}  // namespace qm
