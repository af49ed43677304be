#include "Remote/History/RemoteHistoryLogs.h"

#include <algorithm>
#include <array>
#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QTimeZone>

#include "Agents/Catalog/AgentConversationCatalog.h"
#include "Agents/Catalog/ConversationFiles.h"
#include "Agents/Catalog/ConversationRules.h"
#include "Agents/Catalog/SavedConversationFormats.h"
#include "Agents/Chat/Adapters/CodexRolloutHydration.h"
#include "Agents/Chat/Adapters/CursorStreamJSONParser.h"
#include "Agents/Chat/Transcript/AgentChatProtocolSupport.h"
#include "Agents/Chat/Transcript/ClaudeStreamJSONParser.h"
#include "Agents/Chat/Transcript/GeminiChatHydration.h"
#include "Agents/Kinds/TerminalConversationRecoveryPolicy.h"

namespace qm::RemoteHistoryLogs {

namespace {

namespace Policy = TerminalPresentationPolicy;

// A ".project_root" file holds one path.
constexpr qsizetype kHistoryProjectRootBytes = 64 * 1024;
constexpr qint64 kHistoryReadChunk = 64 * 1024;

// One open log: regular files only, never through a link, never waiting on a FIFO.
// Head and tail read by position, so both may come from one opening.
class HistoryLogFile {
public:
    explicit HistoryLogFile(const QString& path) : m_fd(ConversationFiles::openRegularFile(path)) {
        struct stat status {};
        if (m_fd >= 0 && ::fstat(m_fd, &status) == 0) {
            m_stamp.size = status.st_size;
            m_stamp.modified = QDateTime::fromMSecsSinceEpoch(
                qint64(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1'000'000, QTimeZone::utc());
        } else if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~HistoryLogFile() {
        if (m_fd >= 0) ::close(m_fd);
    }
    HistoryLogFile(const HistoryLogFile&) = delete;
    HistoryLogFile& operator=(const HistoryLogFile&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    const FileStamp& stamp() const { return m_stamp; }

    QStringList headLines(qint64 bytes) const {
        if (bytes < 1) return {};
        const QByteArray data = readFrom(0, bytes);
        return lines(data, false, data.size() == bytes);
    }

    // Reads on past `size` to the real end (bytes appended since the stamp count), though
    // never more than a line-based log's window past it.
    QStringList tailLines(qint64 size, qint64 bytes) const {
        if (bytes < 0 || size < 0) return {};
        const qint64 start = std::max<qint64>(size - bytes, 0);
        return lines(readFrom(start, size - start + tailBytes), size > bytes, false);
    }

    // The whole file when it holds at most `maximum` bytes.
    std::optional<QByteArray> whole(qint64 maximum) const {
        if (m_stamp.size > maximum) return std::nullopt;
        QByteArray data = readFrom(0, maximum + 1);
        if (data.size() > maximum) return std::nullopt;
        return data;
    }

private:
    QByteArray readFrom(qint64 offset, qint64 limit) const {
        QByteArray data;
        if (m_fd < 0) return data;
        while (data.size() < limit) {
            const qint64 want = std::min(kHistoryReadChunk, limit - data.size());
            const qsizetype start = data.size();
            data.resize(start + want);
            ssize_t got = 0;
            do {
                got = ::pread(m_fd, data.data() + start, std::size_t(want), off_t(offset + start));
            } while (got < 0 && errno == EINTR);
            data.resize(start + std::max<ssize_t>(got, 0));
            if (got <= 0) break;
        }
        return data;
    }

    // Decoded with invalid UTF-8 replaced, split at line feeds, empty pieces dropped.
    static QStringList lines(const QByteArray& data, bool dropFirst, bool dropLast) {
        if (data.isEmpty()) return {};
        QStringList pieces = QString::fromUtf8(data).split(u'\n');
        if (dropFirst && !pieces.isEmpty()) pieces.removeFirst();
        if (dropLast && !pieces.isEmpty()) pieces.removeLast();
        pieces.removeIf([](const QString& piece) { return piece.isEmpty(); });
        return pieces;
    }

    int m_fd = -1;
    FileStamp m_stamp;
};

QString historyJoined(const QString& folder, const QString& name) { return folder + u'/' + name; }

// Something is at the path that is itself a regular file: a link is not a log.
bool isRegularHistoryEntry(const QString& path) {
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISREG(status.st_mode);
}

QList<QByteArray> historyBytesOf(const QStringList& lines) {
    QList<QByteArray> bytes;
    bytes.reserve(lines.size());
    for (const QString& line : lines) bytes.append(line.toUtf8());
    return bytes;
}

std::optional<QString> historyClaudeLog(const QString& id, const QString& directory, const QString& home) {
    // Checked before any path is built: "../x" must find no other file.
    if (!isLogConversationID(id)) return std::nullopt;
    for (const QString& folder : candidateFolders(directory)) {
        const QString path =
            historyJoined(home, QStringLiteral(".claude/projects/") + Policy::claudeProjectDirectoryName(folder) +
                                    u'/' + id + QStringLiteral(".jsonl"));
        if (isRegularHistoryEntry(path)) return path;
    }
    return std::nullopt;
}

std::optional<QString> historyCursorLog(const QString& id, const QString& directory, const QString& home) {
    if (!isLogConversationID(id)) return std::nullopt;
    for (const QString& folder : candidateFolders(directory)) {
        QString project = Policy::claudeProjectDirectoryName(folder);
        if (project.startsWith(u'-')) project.remove(0, 1);
        const QString path =
            historyJoined(home, QStringLiteral(".cursor/projects/") + project + QStringLiteral("/agent-transcripts/") +
                                    id + u'/' + id + QStringLiteral(".jsonl"));
        if (isRegularHistoryEntry(path)) return path;
    }
    return std::nullopt;
}

// The rollout is matched by name only: the identifier never becomes part of a path.
std::optional<QString> historyCodexLog(const QString& id, const QString& directory, const QString& home) {
    (void)directory;
    const QString lowered = id.toLower();
    if (lowered.isEmpty() || lowered.contains(u'/')) return std::nullopt;
    const QString root =
        historyJoined(AgentConversationCatalog::codexDataFolder(home, QProcessEnvironment::systemEnvironment()),
                      QStringLiteral("sessions"));
    const QString ending = lowered + QStringLiteral(".jsonl");
    for (const QString& day :
         TerminalConversationRecoveryPolicy::codexDayFolders(lowered, QTimeZone::systemTimeZone())) {
        const QString folder = historyJoined(root, day);
        for (const QString& name : ConversationFiles::entries(folder, false)) {
            if (name.startsWith(QLatin1String("rollout-")) && name.toLower().endsWith(ending))
                return historyJoined(folder, name);
        }
    }
    QDirIterator walk(root, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::System,
                      QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        walk.next();
        if (walk.fileName().toLower().endsWith(ending)) return walk.filePath();
    }
    return std::nullopt;
}

// The chat file of the first project folder whose ".project_root" names a candidate folder
// and whose "sessionId" (a string, or a number in its decimal form) is the identifier.
std::optional<QString> historyGeminiLog(const QString& id, const QString& directory, const QString& home) {
    const QStringList candidates = candidateFolders(directory);
    const QString root = historyJoined(home, QStringLiteral(".gemini/tmp"));
    for (const QString& project : ConversationFiles::entries(root, true)) {
        const QString folder = historyJoined(root, project);
        const std::optional<QByteArray> named = ConversationFiles::wholeFile(
            historyJoined(folder, QStringLiteral(".project_root")), kHistoryProjectRootBytes);
        if (!named || !candidates.contains(QString::fromUtf8(*named).trimmed())) continue;
        const QString chats = historyJoined(folder, QStringLiteral("chats"));
        for (const QString& name : ConversationFiles::entries(chats, false)) {
            if (QFileInfo(name).suffix() != QLatin1String("json")) continue;
            const std::optional<QByteArray> bytes =
                ConversationFiles::wholeFile(historyJoined(chats, name), maximumChatFileBytes);
            if (!bytes) continue;
            QJsonParseError error;
            const QJsonDocument document = QJsonDocument::fromJson(*bytes, &error);
            if (error.error != QJsonParseError::NoError || !document.isObject()) continue;
            const QJsonValue sessionID = document.object().value(QLatin1String("sessionId"));
            if (!sessionID.isString() && !sessionID.isDouble()) continue;
            if (AgentChatProtocolSupport::string(sessionID) == id) return historyJoined(chats, name);
        }
    }
    return std::nullopt;
}

std::optional<QString> historyClaudeTitle(const HistoryLogFile& log, const QString& id, const QString& directory) {
    const FileStamp& stamp = log.stamp();
    QStringList lines = log.headLines(titleHeadBytes);
    if (stamp.size > titleHeadBytes) lines.append(log.tailLines(stamp.size, titleTailBytes));
    const auto record = Policy::claudeConversation(historyBytesOf(lines), id, stamp.modified, directory);
    return record ? std::optional<QString>(record->title) : std::nullopt;
}

std::optional<QString> historyCodexTitle(const HistoryLogFile& log, const QString& id, const QString& directory) {
    (void)id;
    (void)directory;
    const auto record =
        Policy::codexConversation(historyBytesOf(log.headLines(titleHeadBytes)), log.stamp().modified, true);
    return record ? std::optional<QString>(record->title) : std::nullopt;
}

// How one agent's log is found, read and titled.
struct HistoryLogFormat {
    AgentKind agent;
    std::optional<QString> (*locate)(const QString& id, const QString& directory, const QString& home);
    // The events of a log of one JSON record per line; none for a chat file read whole.
    QList<AgentChatEvent> (*lineEvents)(const QStringList& lines, AgentChatTimestamp now);
    // None for an agent whose conversations have no title here.
    std::optional<QString> (*title)(const HistoryLogFile& log, const QString& id, const QString& directory);
};

constexpr std::array<HistoryLogFormat, 4> kHistoryLogFormats{{
    {AgentKind::claude, historyClaudeLog, ClaudeStreamJSONParser::hydrationEvents, historyClaudeTitle},
    {AgentKind::codex, historyCodexLog, CodexRolloutHydration::events, historyCodexTitle},
    {AgentKind::gemini, historyGeminiLog, nullptr, nullptr},
    {AgentKind::cursor, historyCursorLog, CursorStreamJSONParser::hydrationEvents, nullptr},
}};

const HistoryLogFormat* historyLogFormat(AgentKind agent) {
    const auto found = std::ranges::find(kHistoryLogFormats, agent, &HistoryLogFormat::agent);
    return found == kHistoryLogFormats.end() ? nullptr : &*found;
}

// The events of a Gemini CLI chat file; none when it is too large, half written or no object.
std::optional<QList<AgentChatEvent>> historyGeminiEvents(const HistoryLogFile& log) {
    const std::optional<QByteArray> bytes = log.whole(maximumChatFileBytes);
    if (!bytes) return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(*bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    return GeminiChatHydration::events(document.object());
}

}  // namespace

bool mirrors(AgentKind agent) { return historyLogFormat(agent) != nullptr; }

bool hasTitles(AgentKind agent) {
    const HistoryLogFormat* format = historyLogFormat(agent);
    return format != nullptr && format->title != nullptr;
}

bool isLogConversationID(const QString& conversationID) {
    if (conversationID.isEmpty() || conversationID.size() > 128 || conversationID.contains(QLatin1String("..")))
        return false;
    const auto allowed = [](QChar c, bool first) {
        const char16_t u = c.unicode();
        const bool alphanumeric = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9');
        return alphanumeric || (!first && (u == '-' || u == '_' || u == '.'));
    };
    for (qsizetype i = 0; i < conversationID.size(); ++i) {
        if (!allowed(conversationID.at(i), i == 0)) return false;
    }
    return true;
}

QStringList candidateFolders(const QString& directory) {
    QStringList folders{directory};
    const QString resolved = QFileInfo(directory).canonicalFilePath();
    if (!resolved.isEmpty() && resolved != directory) folders.append(resolved);
    return folders;
}

std::optional<QString> locate(AgentKind agent, const QString& conversation, const QString& directory,
                              const QString& home) {
    const HistoryLogFormat* format = historyLogFormat(agent);
    if (format == nullptr || home.isEmpty()) return std::nullopt;
    return format->locate(conversation, directory, home);
}

QStringList headLines(const QString& path, qint64 bytes) { return HistoryLogFile(path).headLines(bytes); }

QStringList tailLines(const QString& path, qint64 size, qint64 bytes) {
    return HistoryLogFile(path).tailLines(size, bytes);
}

std::optional<QString> readTitle(AgentKind agent, const QString& conversation, const QString& directory,
                                 const QString& home) {
    const HistoryLogFormat* format = historyLogFormat(agent);
    if (format == nullptr || format->title == nullptr) return std::nullopt;
    const std::optional<QString> path = locate(agent, conversation, directory, home);
    if (!path) return std::nullopt;
    const HistoryLogFile log(*path);
    if (!log.isOpen()) return std::nullopt;
    return format->title(log, conversation, directory);
}

ReadResult read(AgentKind agent, const QString& conversation, const QString& directory, const QString& home,
                const std::optional<QString>& file, const std::optional<FileStamp>& previous, AgentChatTimestamp now) {
    const HistoryLogFormat* format = historyLogFormat(agent);
    if (format == nullptr) return {};
    const std::optional<QString> path = file ? file : locate(agent, conversation, directory, home);
    // A log that vanishes after having been read empties the chat.
    const auto missing = [&previous] {
        ReadResult result;
        if (previous) result.transcript = AgentChatTranscript();
        return result;
    };
    if (!path) return missing();
    const HistoryLogFile log(*path);
    if (!log.isOpen()) return missing();
    ReadResult result{path, log.stamp(), std::nullopt};
    if (previous && *previous == log.stamp()) return result;
    QList<AgentChatEvent> events;
    if (format->lineEvents != nullptr) {
        events = format->lineEvents(log.tailLines(log.stamp().size, tailBytes), now);
    } else if (std::optional<QList<AgentChatEvent>> whole = historyGeminiEvents(log)) {
        events = std::move(*whole);
    } else {
        // Its stamp is kept, so it is read again only once it changes.
        return result;
    }
    AgentChatTranscript transcript;
    for (const AgentChatEvent& event : events) transcript.apply(event, now);
    result.transcript = std::move(transcript);
    return result;
}

}  // namespace qm::RemoteHistoryLogs
