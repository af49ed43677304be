#pragma once

#include <optional>

#include <QList>
#include <QString>
#include <QStringList>
#include <QTimeZone>

namespace qm {
enum class AgentKind;
}

// What an agent's processes and files say about the conversation it holds.
namespace qm::TerminalConversationRecoveryPolicy {

// Why the saved conversation cannot be resumed here now, as a sentence for the user;
// none when nothing blocks it. Only Codex blocks: a thread whose writer lock
// ("~/.codex/thread-writer-locks/<id>.lock") another process holds, or whose lock
// cannot be tested. An identifier that is not a hyphenated UUID blocks nothing and
// reaches no path. Opens and briefly locks one file; never waits for the lock.
std::optional<QString> resumeBlockReason(AgentKind agent, const QString& conversationID, const QString& home);

// The sentence for the user when what an agent printed shows that a resume failed
// (another writer, an archived or child thread, a conversation not found); none when
// it shows no known failure.
std::optional<QString> failedResumeMessage(const QString& output);
// The sentence when an agent ended a resume with a failure before its prompt showed, in
// words no rule reads: the card still offers its way on.
QString unreadResumeFailure(std::optional<int> exitCode);

// The day folders ("2025/03/04", relative to a Codex "sessions" folder) a version-7
// thread's rollout may lie in: its creation day in `zone`, then the day before and the
// day after. None for any other identifier.
QStringList codexDayFolders(const QString& threadID, const QTimeZone& zone);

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
