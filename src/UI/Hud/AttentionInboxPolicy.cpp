#include "UI/Hud/AttentionInboxPolicy.h"

#include <algorithm>

namespace qm {

namespace {

QString inboxGroupKey(const AgentAttentionEvent& event) {
    return event.workspaceID ? attentionUuidString(*event.workspaceID)
                             : QString::fromLatin1(AttentionInboxPolicy::unknownGroupKey);
}

}  // namespace

QList<AttentionInboxPolicy::Group> AttentionInboxPolicy::groups(const QList<AgentAttentionEvent>& events,
                                                                const std::optional<QUuid>& activeWorkspaceID) {
    const QString activeKey = activeWorkspaceID ? attentionUuidString(*activeWorkspaceID) : QString();
    QList<Group> found;
    for (const AgentAttentionEvent& event : events) {
        const QString key = inboxGroupKey(event);
        auto it = std::find_if(found.begin(), found.end(), [&](const Group& g) { return g.id == key; });
        if (it == found.end()) {
            // "unknown" never matches: an active workspace always has a UUID.
            found.append(Group{.id = key, .isActive = !activeKey.isEmpty() && key == activeKey});
            it = std::prev(found.end());
        }
        it->events.append(event);
    }
    for (Group& group : found) {
        std::stable_sort(
            group.events.begin(), group.events.end(),
            [](const AgentAttentionEvent& a, const AgentAttentionEvent& b) { return a.createdAt > b.createdAt; });
        // Only the newest event names the group: older names may be stale.
        group.name = group.events.first().workspaceName.value_or(QStringLiteral("Other"));
    }
    std::stable_sort(found.begin(), found.end(), [](const Group& a, const Group& b) {
        if (a.isActive != b.isActive) return a.isActive;
        return a.events.first().createdAt > b.events.first().createdAt;
    });
    return found;
}

QString AttentionInboxPolicy::headerTitle(const Group& group) {
    return group.isActive ? group.name + QStringLiteral(" \u00B7 current") : group.name;
}

int AttentionInboxPolicy::unreadCount(const Group& group) {
    return int(std::count_if(group.events.begin(), group.events.end(),
                             [](const AgentAttentionEvent& e) { return !e.isRead; }));
}

QString AttentionInboxPolicy::kindSymbol(AgentAttentionKind kind) {
    switch (kind) {
    case AgentAttentionKind::finished: return QStringLiteral("checkmark.circle.fill");
    case AgentAttentionKind::failed: return QStringLiteral("xmark.octagon.fill");
    case AgentAttentionKind::needsYou: return QStringLiteral("exclamationmark.triangle.fill");
    }
    return {};
}

QString AttentionInboxPolicy::workspaceLine(const AgentAttentionEvent& event) {
    if (!event.workspaceName) return {};
    return event.isInActiveWorkspace ? *event.workspaceName
                                     : *event.workspaceName + QStringLiteral(" \u00B7 other workspace");
}

QString AttentionInboxPolicy::repeatBadge(int repeatCount) {
    return repeatCount >= 2 ? QStringLiteral("\u00D7") + QString::number(repeatCount) : QString();
}

QString AttentionInboxPolicy::cardHelp(const AgentAttentionEvent& event) {
    QString help = QStringLiteral("Go to ") + event.terminalTitle;
    if (event.workspaceName) help += QStringLiteral(" in ") + *event.workspaceName;
    return help;
}

QString AttentionInboxPolicy::bellHelp(int unread) {
    if (unread == 0) return QStringLiteral("Agent updates \u2014 nothing waiting");
    return QString::number(unread) +
           (unread == 1 ? QStringLiteral(" agent update") : QStringLiteral(" agent updates")) +
           QStringLiteral(" waiting");
}

QString AttentionInboxPolicy::bellValue(int unread) {
    return unread == 0 ? QStringLiteral("None waiting") : QString::number(unread) + QStringLiteral(" unread");
}

}  // namespace qm
