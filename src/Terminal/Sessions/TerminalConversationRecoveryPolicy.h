#pragma once

#include <optional>

#include <QList>
#include <QString>

// What an agent's processes and files say about the conversation it holds.
namespace qm::TerminalConversationRecoveryPolicy {

// At most this many descendants are returned.
inline constexpr int maximumDescendants = 64;

// All descendants of `processID` in the output of `ps -A -o pid=,ppid=`,
// depth first, without duplicates or the process itself. Malformed lines are
// skipped.
QList<qint64> descendantPIDs(qint64 processID, const QString& processTable);

// The Codex thread whose writer lock ("~/.codex/thread-writer-locks/<id>.lock")
// `processID` holds open, read from the output of `lsof -a -p ... -Fn`.
std::optional<QString> ownedCodexConversation(const QString& openFileListing, qint64 processID, const QString& home);

// The "sessionId" of the first "~/.claude/sessions/<pid>.json" whose "pid"
// (when present) is that process and whose "cwd" is `directory`, both
// compared with "~" expanded and links resolved. Reads files; the session
// files are never followed through a link. Blocking: call off the main thread.
std::optional<QString> claudeLiveConversation(const QList<qint64>& processIDs, const QString& directory,
                                              const QString& home);

}  // namespace qm::TerminalConversationRecoveryPolicy
