#pragma once

#include <optional>
#include <variant>

#include <QString>

namespace qm {

// Which conversation a chat card's agent opens. Equal when the case and its payload
// are equal: two new conversations without an identifier are the same intent.
struct AgentChatConversationIntent {
    // A new conversation; with `mintedID`, it is to carry that identifier.
    struct New {
        std::optional<QString> mintedID;
        bool operator==(const New&) const = default;
    };
    // The saved conversation with this identifier.
    struct Resume {
        QString id;
        bool operator==(const Resume&) const = default;
    };
    // The agent's most recent conversation in the card's folder.
    struct Latest {
        bool operator==(const Latest&) const = default;
    };

    std::variant<New, Resume, Latest> value;

    static AgentChatConversationIntent new_(std::optional<QString> mintedID = std::nullopt) {
        return {New{std::move(mintedID)}};
    }
    static AgentChatConversationIntent resume(QString id) { return {Resume{std::move(id)}}; }
    static AgentChatConversationIntent latest() { return {Latest{}}; }

    bool operator==(const AgentChatConversationIntent&) const = default;
};

}  // namespace qm
