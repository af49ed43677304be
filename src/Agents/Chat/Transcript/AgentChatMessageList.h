#pragma once

#include <algorithm>
#include <compare>
#include <functional>
#include <optional>
#include <set>
#include <utility>

#include <QList>
#include <QString>
#include <QVarLengthArray>

#include "Agents/Chat/Transcript/AgentChatIdIndex.h"
#include "Agents/Chat/Transcript/AgentChatMessage.h"

namespace qm {

struct AgentChatTranscript;

// A chat transcript's messages, oldest first, with what its reducer finds them by: the
// messages under each id, the tool calls and permission requests under theirs, the newest
// user message, and the blocks and messages still open. A lookup and an appended message
// cost the same on a chat of 100,000 messages as on a short one.
//
// Anyone reads it like a list, and may replace, extend, cut or clear it as a whole: the
// indexes follow at once. Only the transcript edits a message in place, through the private
// edits that keep the indexes right. Compares by its messages alone. A plain value, used on
// one thread at a time; copies share the messages and the id indexes until one changes.
class AgentChatMessageList {
public:
    using value_type = AgentChatMessage;
    using const_iterator = QList<AgentChatMessage>::const_iterator;
    using iterator = const_iterator;

    AgentChatMessageList() = default;
    // Implicit, so that a list of messages can stand for one.
    AgentChatMessageList(QList<AgentChatMessage> messages);

    const QList<AgentChatMessage>& list() const { return m_messages; }
    operator const QList<AgentChatMessage>&() const { return m_messages; }

    qsizetype size() const { return m_messages.size(); }
    bool isEmpty() const { return m_messages.isEmpty(); }
    const AgentChatMessage& operator[](qsizetype i) const { return m_messages[i]; }
    const AgentChatMessage& at(qsizetype i) const { return m_messages.at(i); }
    const AgentChatMessage& first() const { return m_messages.first(); }
    const AgentChatMessage& last() const { return m_messages.last(); }
    const AgentChatMessage& constFirst() const { return m_messages.constFirst(); }
    const AgentChatMessage& constLast() const { return m_messages.constLast(); }
    const_iterator begin() const { return m_messages.cbegin(); }
    const_iterator end() const { return m_messages.cend(); }
    const_iterator cbegin() const { return m_messages.cbegin(); }
    const_iterator cend() const { return m_messages.cend(); }

    void append(AgentChatMessage message);
    void append(const QList<AgentChatMessage>& messages);
    void clear();
    // Cuts to the first `size` messages, or pads with empty ones.
    void resize(qsizetype size);

    friend bool operator==(const AgentChatMessageList& a, const AgentChatMessageList& b) {
        return a.m_messages == b.m_messages;
    }

private:
    friend struct AgentChatTranscript;

    // A block's message and its place among that message's blocks; ordered as the chat reads.
    struct Position {
        qsizetype message = 0;
        qsizetype block = 0;
        friend auto operator<=>(const Position&, const Position&) = default;
    };

    // -1 without one.
    qsizetype newestUser() const { return m_newestUser; }
    // The newest message `accept`s among those whose id is `id` or continues it ("id~…").
    template <class Accept>
    std::optional<qsizetype> newest(const QString& id, Accept accept) const {
        QVarLengthArray<qsizetype, 8> candidates;
        m_byID.forEach(id, [&candidates](qsizetype message) { candidates.append(message); });
        std::ranges::sort(candidates, std::greater<>());
        for (const qsizetype message : candidates)
            if (accept(m_messages.at(message))) return message;
        return std::nullopt;
    }
    // The newest tool call under `id`.
    std::optional<Position> newestToolCall(const QString& id) const;
    // Every permission request under `id`.
    QList<Position> permissions(const QString& id) const;
    // Each set holds exactly the blocks it names.
    const std::set<Position>& openThinking() const { return m_openThinking; }
    const std::set<Position>& openToolCalls() const { return m_openToolCalls; }
    // Pending, or answered without the time of the answer.
    const std::set<Position>& unsettledPermissions() const { return m_unsettledPermissions; }
    const std::set<Position>& rosters() const { return m_rosters; }

    void appendBlock(qsizetype message, AgentChatBlock block);
    void replaceBlock(Position at, AgentChatBlock block) {
        editBlock(at, [&block](AgentChatBlock& replaced) { replaced = std::move(block); });
    }
    // `edit` changes the block at `at` and nothing else.
    template <class Edit>
    void editBlock(Position at, Edit edit) {
        edit(m_messages[at.message].blocks[at.block]);
        index(at);
    }
    void setStreaming(qsizetype message);
    // No message streams any more.
    void finishStreaming();

    void rebuild();
    void indexMessage(qsizetype message);
    void index(Position at);

    QList<AgentChatMessage> m_messages;
    // Each message under its id and under every part of it that ends before a '~': a
    // continuation "m~4" answers for "m" too.
    AgentChatIdIndex<qsizetype> m_byID;
    // Tool calls and permission requests under their ids. A block replaced since keeps its
    // entry; lookups check the kind and the id.
    AgentChatIdIndex<Position> m_callsAndRequests;
    qsizetype m_newestUser = -1;
    std::set<qsizetype> m_streaming;
    std::set<Position> m_openThinking;
    std::set<Position> m_openToolCalls;
    std::set<Position> m_unsettledPermissions;
    std::set<Position> m_rosters;
};

}  // namespace qm
