#pragma once

#include <optional>

#include <QList>
#include <QString>
#include <QUuid>

#include "Terminal/Attention/AgentAttentionEvent.h"

namespace qm::AttentionInboxPolicy {

// The key of the events that carry no workspace.
inline constexpr char unknownGroupKey[] = "unknown";

// One section of the inbox: the events of one workspace, newest first.
struct Group {
    QString id;  // the workspace's UUID text, or unknownGroupKey
    QString name;
    bool isActive = false;
    QList<AgentAttentionEvent> events;
};

// The center's events (newest first) by workspace: the active workspace's group
// first, then by each group's newest event. A group is named after its newest
// event's workspace name, "Other" when that one has none. Events of equal time keep
// the center's order.
QList<Group> groups(const QList<AgentAttentionEvent>& events, const std::optional<QUuid>& activeWorkspaceID);

// "Alpha · current" for the active group, else the bare name.
QString headerTitle(const Group& group);
int unreadCount(const Group& group);

// The look of a kind, shared by the rail card, the bell and the inbox row.
QString kindSymbol(AgentAttentionKind kind);

// The card's third line: the bare name in the active workspace, else
// "<name> · other workspace"; empty without a workspace name.
QString workspaceLine(const AgentAttentionEvent& event);
// "×2" from a repeat count of 2 on; empty for a single event.
QString repeatBadge(int repeatCount);
// "Go to <terminal title>[ in <workspace>]".
QString cardHelp(const AgentAttentionEvent& event);

// The bell's tooltip and spoken value for `unread` unread events.
QString bellHelp(int unread);
QString bellValue(int unread);

}  // namespace qm::AttentionInboxPolicy
