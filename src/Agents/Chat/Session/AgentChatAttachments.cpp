#include "Agents/Chat/Session/AgentChatAttachments.h"

#include <algorithm>
#include <utility>

#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <QUuid>

namespace qm {

namespace {

AgentChatAttachment::State settled(const QString& path) {
    return QFileInfo::exists(path) ? AgentChatAttachment::State::attached : AgentChatAttachment::State::failed;
}

}  // namespace

AgentChatAttachments::AgentChatAttachments(std::function<bool()> waitsForAgent, std::function<void()> changed)
    : m_waitsForAgent(std::move(waitsForAgent)), m_changed(std::move(changed)) {}

AgentChatAttachment::State AgentChatAttachments::stateOf(const QString& path) const {
    if (!QFileInfo::exists(path)) return AgentChatAttachment::State::failed;
    if (m_waitsForAgent && m_waitsForAgent()) return AgentChatAttachment::State::queued;
    return AgentChatAttachment::State::attached;
}

bool AgentChatAttachments::holds(const QString& path) const {
    return std::ranges::any_of(m_items, [&](const AgentChatAttachment& existing) { return existing.path == path; });
}

void AgentChatAttachments::attach(const QList<QUrl>& urls) {
    for (const QUrl& url : urls) {
        const QString given = url.isLocalFile() ? url.toLocalFile() : url.path();
        if (given.isEmpty()) continue;
        const QString path = QDir::cleanPath(given);
        if (holds(path)) continue;
        AgentChatAttachment attachment;
        attachment.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        attachment.name = url.fileName();
        if (attachment.name.isEmpty()) attachment.name = QFileInfo(path).fileName();
        attachment.path = path;
        attachment.state = stateOf(path);
        m_items.append(attachment);
        m_changed();
    }
}

void AgentChatAttachments::remove(const QString& attachmentID) {
    m_items.removeIf([&](const AgentChatAttachment& each) { return each.id == attachmentID; });
    m_changed();
}

void AgentChatAttachments::restore(const QList<AgentChatAttachment>& attachments) {
    for (auto it = attachments.crbegin(); it != attachments.crend(); ++it) {
        if (holds(it->path)) continue;
        AgentChatAttachment copy = *it;
        copy.state = stateOf(copy.path);
        m_items.prepend(copy);
        m_changed();
    }
}

void AgentChatAttachments::settlePending() {
    const qsizetype count = m_items.size();
    for (qsizetype i = 0; i < count && i < m_items.size(); ++i) {
        AgentChatAttachment& attachment = m_items[i];
        if (attachment.state != AgentChatAttachment::State::queued) continue;
        attachment.state = settled(attachment.path);
        m_changed();
    }
}

QList<AgentChatAttachment> AgentChatAttachments::takeAll() {
    QList<AgentChatAttachment> taken = std::exchange(m_items, {});
    m_changed();
    for (AgentChatAttachment& attachment : taken) {
        if (attachment.state != AgentChatAttachment::State::queued) continue;
        attachment.state = settled(attachment.path);
    }
    return taken;
}

void AgentChatAttachments::giveBack(const QList<AgentChatAttachment>& attachments) {
    for (const AgentChatAttachment& attachment : attachments) {
        if (holds(attachment.path)) continue;
        m_items.append(attachment);
        m_changed();
    }
}

}  // namespace qm
