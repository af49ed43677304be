#pragma once

#include <optional>

#include <QDateTime>
#include <QString>
#include <QUuid>

#include "Agents/Kinds/AgentKind.h"
#include "Terminal/Tasks/TerminalTask.h"

namespace qm {

// Declaration order is not severity: failed ranks highest, then needsYou, then finished.
enum class AgentAttentionKind { finished, failed, needsYou };

// "finished", "failed", "needsYou".
QString rawValue(AgentAttentionKind kind);

namespace AgentAttentionKinds {
// Exact raw values only.
std::optional<AgentAttentionKind> fromRawValue(const QString& text);
}  // namespace AgentAttentionKinds

inline size_t qHash(AgentAttentionKind kind, size_t seed = 0) noexcept { return qHash(rawValue(kind), seed); }

// One attention event; its id is also the id of its system notification. Everything
// above createdAt is fixed when the event is made; the rest changes as the user reads,
// hides or repeats it.
struct AgentAttentionEvent {
    QString id;
    AgentAttentionKind kind = AgentAttentionKind::finished;
    std::optional<QUuid> taskID;
    QUuid terminalID;
    QString terminalTitle;
    AgentKind agent = AgentKind::shell;
    TerminalTaskOrigin origin = TerminalTaskOrigin::submitted;
    std::optional<QUuid> workspaceID;
    std::optional<QString> workspaceName;
    bool isInActiveWorkspace = false;
    QString title;
    QString detail;
    std::optional<QString> attentionMessage;

    QDateTime createdAt;
    bool isRead = false;
    bool isCardDismissed = false;
    int repeatCount = 1;

    // What a screen reader says for the event, on the rail card and the inbox row alike:
    // "<agent> <what happened>. <terminal title>[. in <other workspace>]. <detail>".
    QString accessibilityDescription() const;

    // Views only need to redraw when what they show of the event's state changes.
    friend bool operator==(const AgentAttentionEvent& a, const AgentAttentionEvent& b) {
        return a.id == b.id && a.isRead == b.isRead && a.isCardDismissed == b.isCardDismissed &&
               a.repeatCount == b.repeatCount && a.createdAt == b.createdAt;
    }
};

// The canonical text of a UUID in events and notification ids: upper case, hyphens, no braces.
inline QString attentionUuidString(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

}  // namespace qm
