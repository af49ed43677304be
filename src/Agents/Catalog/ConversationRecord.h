#pragma once

#include <optional>

#include <QDateTime>
#include <QString>

namespace qm::TerminalPresentationPolicy {

// One saved conversation of any agent, as the catalog, pickers and tools know it.
// Keyed by `id`; equal only when every field is.
struct ConversationRecord {
    // The agent's own identifier, exactly as its files give it.
    QString id;
    // At most 90 characters on one line; may be empty.
    QString title;
    // The distant past when no time is known.
    QDateTime updatedAt;
    std::optional<QString> directory;
    // Claude Code only: a single capitalised word.
    std::optional<QString> codename;
    // Why it cannot be resumed here now, as a sentence for the user.
    std::optional<QString> resumeBlockReason;

    bool operator==(const ConversationRecord&) const = default;

    // The time of a record whose activity is unknown.
    static QDateTime distantPast();
};

}  // namespace qm::TerminalPresentationPolicy
