#include "Agents/Chat/Transcript/AgentChatMessageList.h"

#include <utility>
#include <variant>

namespace qm {

AgentChatMessageList::AgentChatMessageList(QList<AgentChatMessage> messages) : m_messages(std::move(messages)) {
    rebuild();
}

void AgentChatMessageList::append(AgentChatMessage message) {
    m_messages.append(std::move(message));
    indexMessage(m_messages.size() - 1);
}

void AgentChatMessageList::append(const QList<AgentChatMessage>& messages) {
    // A copy shares the list, and stays whole should `messages` be this very list.
    const QList<AgentChatMessage> added = messages;
    m_messages.reserve(m_messages.size() + added.size());
    for (const AgentChatMessage& message : added) append(message);
}

void AgentChatMessageList::clear() { *this = AgentChatMessageList(); }

void AgentChatMessageList::resize(qsizetype size) {
    if (size >= m_messages.size()) {
        while (m_messages.size() < size) append(AgentChatMessage{});
        return;
    }
    m_messages.resize(size);
    rebuild();
}

std::optional<AgentChatMessageList::Position> AgentChatMessageList::newestToolCall(const QString& id) const {
    std::optional<Position> newest;
    m_callsAndRequests.forEach(id, [&](Position at) {
        const AgentChatBlock& block = m_messages.at(at.message).blocks.at(at.block);
        if (std::holds_alternative<AgentToolCall>(block.value) && block.id() == id && (!newest || *newest < at))
            newest = at;
    });
    return newest;
}

QList<AgentChatMessageList::Position> AgentChatMessageList::permissions(const QString& id) const {
    QList<Position> found;
    m_callsAndRequests.forEach(id, [&](Position at) {
        const AgentChatBlock& block = m_messages.at(at.message).blocks.at(at.block);
        if (std::holds_alternative<AgentPermissionRequest>(block.value) && block.id() == id) found.append(at);
    });
    return found;
}

void AgentChatMessageList::appendBlock(qsizetype message, AgentChatBlock block) {
    QList<AgentChatBlock>& blocks = m_messages[message].blocks;
    blocks.append(std::move(block));
    index({message, blocks.size() - 1});
}

void AgentChatMessageList::setStreaming(qsizetype message) {
    if (m_messages.at(message).isStreaming) return;
    m_messages[message].isStreaming = true;
    m_streaming.insert(message);
}

void AgentChatMessageList::finishStreaming() {
    for (const qsizetype message : m_streaming) m_messages[message].isStreaming = false;
    m_streaming.clear();
}

void AgentChatMessageList::rebuild() {
    m_byID.clear();
    m_callsAndRequests.clear();
    m_newestUser = -1;
    m_streaming.clear();
    m_openThinking.clear();
    m_openToolCalls.clear();
    m_unsettledPermissions.clear();
    m_rosters.clear();
    for (qsizetype m = 0; m < m_messages.size(); ++m) indexMessage(m);
}

void AgentChatMessageList::indexMessage(qsizetype m) {
    const AgentChatMessage& message = m_messages.at(m);
    m_byID.insert(message.id, m);
    for (qsizetype tilde = message.id.indexOf(u'~'); tilde >= 0; tilde = message.id.indexOf(u'~', tilde + 1))
        m_byID.insert(message.id.left(tilde), m);
    if (message.role == AgentChatRole::user) m_newestUser = m;
    if (message.isStreaming) m_streaming.insert(m);
    for (qsizetype b = 0; b < message.blocks.size(); ++b) index({m, b});
}

void AgentChatMessageList::index(Position at) {
    const AgentChatBlock& block = m_messages.at(at.message).blocks.at(at.block);
    const auto mark = [at](std::set<Position>& set, bool member) {
        if (member)
            set.insert(at);
        else
            set.erase(at);
    };
    const auto* thinking = std::get_if<AgentChatBlock::Thinking>(&block.value);
    const auto* call = std::get_if<AgentToolCall>(&block.value);
    const auto* request = std::get_if<AgentPermissionRequest>(&block.value);
    mark(m_openThinking, thinking && !thinking->finishedAt);
    mark(m_openToolCalls, call && isOpen(call->status));
    mark(m_unsettledPermissions, request && (!request->resolution || !request->resolvedAt));
    mark(m_rosters, std::holds_alternative<AgentChatBlock::Subagents>(block.value));
    if (!call && !request) return;
    bool listed = false;
    m_callsAndRequests.forEach(block.id(), [&](Position entry) { listed = listed || entry == at; });
    if (!listed) m_callsAndRequests.insert(block.id(), at);
}

}  // namespace qm
