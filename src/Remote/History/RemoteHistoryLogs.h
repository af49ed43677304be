#pragma once

#include <optional>

#include <QDateTime>
#include <QString>
#include <QStringList>

#include "Agents/Chat/Transcript/AgentChatTime.h"
#include "Agents/Chat/Transcript/AgentChatTranscript.h"
#include "Agents/Kinds/AgentKind.h"

// The coding agents' own conversation logs as the history mirror reads them: where each
// agent keeps the log of a conversation, the conversation's title, and the chat rebuilt
// from the log. Only reads, never writes, moves or locks the agents' files. A log is opened
// non-blocking, never through a link, and only when it is a regular file. Everything here
// blocks on the file system and keeps no state: call it off the main thread.
namespace qm::RemoteHistoryLogs {

// How a log looked when it was read.
struct FileStamp {
    qint64 size = 0;
    QDateTime modified;
    bool operator==(const FileStamp&) const = default;
};

// The outcome of one read of a terminal's log.
struct ReadResult {
    // The log that was read; none when none was found or it could not be opened.
    std::optional<QString> file;
    std::optional<FileStamp> stamp;
    // The rebuilt chat; none when what is shown stays.
    std::optional<AgentChatTranscript> transcript;
};

// A line-based log is rebuilt from this many of its last bytes.
inline constexpr qint64 tailBytes = 2 * 1024 * 1024;
// A Gemini CLI chat file larger than this is not read.
inline constexpr qint64 maximumChatFileBytes = 16 * 1024 * 1024;
// A title is read from the log's first bytes and, for Claude Code, its last bytes as well.
inline constexpr qint64 titleHeadBytes = 512 * 1024;
inline constexpr qint64 titleTailBytes = 64 * 1024;

// Whether the agent's conversations are mirrored from a log (Claude Code, Codex, Gemini
// CLI and Cursor agent).
bool mirrors(AgentKind agent);
// Whether the agent's conversations have titles read from their logs (Claude Code, Codex).
bool hasTitles(AgentKind agent);

// An identifier that may become a file name inside the agent's folders: 1 to 128 ASCII
// letters, digits, "-", "_" and ".", beginning with a letter or digit, and no "..".
bool isLogConversationID(const QString& conversationID);
// The folder as stored, then the folder with its links resolved when that differs.
QStringList candidateFolders(const QString& directory);

// The agent's log of that conversation, or none.
std::optional<QString> locate(AgentKind agent, const QString& conversation, const QString& directory,
                              const QString& home);
// The non-empty lines of the file's first `bytes` bytes; a last line the window cut is dropped.
QStringList headLines(const QString& path, qint64 bytes);
// The non-empty lines from `size - bytes` (or the start) to the file's end; a first line
// the window cut is dropped.
QStringList tailLines(const QString& path, qint64 size, qint64 bytes);

// The conversation's title, or none.
std::optional<QString> readTitle(AgentKind agent, const QString& conversation, const QString& directory,
                                 const QString& home);
// Reads the log (`file` when one was located before, else a fresh search) unless its stamp
// is still `previous`, and rebuilds the chat; `now` stands in for records without a time.
ReadResult read(AgentKind agent, const QString& conversation, const QString& directory, const QString& home,
                const std::optional<QString>& file, const std::optional<FileStamp>& previous, AgentChatTimestamp now);

}  // namespace qm::RemoteHistoryLogs
