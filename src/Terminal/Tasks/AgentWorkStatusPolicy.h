#pragma once

#include <optional>

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

namespace qm {

// One agent's work as the terminal tools report it: a tracked task of a live
// terminal, or a live agent without one.
struct AgentWorkStatusRecord {
    QUuid terminalID;
    // None for a live agent without a tracked task.
    std::optional<QUuid> taskID;
    QString terminalTitle;
    QString agentName;
    std::optional<QUuid> workspaceID;
    std::optional<QString> workspaceName;
    // A task state's raw value, or a live state word such as "working" or "ready".
    QString status;
    QString workDescription;
    bool active = false;
    // A run the user began by hand.
    bool observed = false;
    // The task's latest moment; the distant past for an agent without a task.
    QDateTime updatedAt;

    friend bool operator==(const AgentWorkStatusRecord&, const AgentWorkStatusRecord&) = default;
};

}  // namespace qm

// Which work-status records answer the user's words, in the order to tell them.
namespace qm::AgentWorkStatusPolicy {

inline constexpr qsizetype maximumRecords = 8;

// Without a query: the preferred record of each terminal. With one: the records
// whose fields hold every word, best match first, one per terminal. Superseded
// records never come back. At most 8. Pure.
QList<AgentWorkStatusRecord> records(const std::optional<QString>& query, const QList<AgentWorkStatusRecord>& from);

// Folded for case, diacritics and width; every run of non-alphanumerics one space.
QString normalized(const QString& text);

}  // namespace qm::AgentWorkStatusPolicy
