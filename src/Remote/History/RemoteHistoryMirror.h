#pragma once

#include <chrono>
#include <optional>

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include "Agents/Chat/Transcript/AgentChatTranscript.h"
#include "Agents/Kinds/AgentKind.h"
#include "Foundation/Runtime/Clock.h"
#include "Remote/History/RemoteHistoryLogs.h"

namespace qm {

class TerminalSession;

// Shows a coding agent that runs as a terminal as a chat: finds the log the agent keeps
// of the terminal's conversation and reads it in the background. Only reads the agents'
// files. Main thread, apart from the static readers; the reads run on a pool of low-priority
// threads of their own, and a result lands only while the mirror and the entry's
// conversation are still there.
class RemoteHistoryMirror : public QObject {
    Q_OBJECT
public:
    // What the phone is to see for a terminal.
    struct State {
        enum class Kind { ready, unavailable };
        Kind kind = Kind::ready;
        AgentChatTranscript transcript;  // ready
        QString message;                 // unavailable

        static State ready(AgentChatTranscript transcript);
        static State unavailable(QString message);
        bool operator==(const State& other) const;
    };

    RemoteHistoryMirror(QString homeDirectory, Clock& clock, QObject* parent = nullptr);
    ~RemoteHistoryMirror() override;

    // Pauses between two stamp checks of a located log, and between two searches.
    void setIntervals(std::chrono::milliseconds checkInterval, std::chrono::milliseconds searchInterval);

    // Answers at once from what is held; starts at most one background read.
    State state(const TerminalSession& session);
    // The conversation's title for a Claude Code or Codex terminal; never blocks.
    std::optional<QString> title(const TerminalSession& session, const std::optional<QString>& conversationID);
    // Forgets every entry and title (pushing stopped).
    void clear();

    // The agent's log of that conversation, or none. Blocking; any thread.
    static std::optional<QString> locate(AgentKind agent, const QString& conversation, const QString& directory,
                                         const QString& home);
    // The non-empty lines of a file's first (last) `bytes` bytes, in file order.
    static QStringList headLines(const QString& path, qint64 bytes);
    static QStringList tailLines(const QString& path, qint64 size, qint64 bytes);

Q_SIGNALS:
    // A background read (of a log or a title) finished, whether its result was kept or
    // dropped (tests wait on it).
    void readFinished();

private:
    using FileStamp = RemoteHistoryLogs::FileStamp;

    // One terminal's mirror, bound to one conversation key.
    struct Entry {
        QString key;
        std::optional<QString> file;
        std::optional<FileStamp> stamp;
        State state = State::ready(AgentChatTranscript());
        // No read starts before this uptime; none: at once.
        std::optional<Nanoseconds> nextCheck;
        bool reading = false;
    };
    struct TitleRecord {
        QString key;
        std::optional<QString> title;
        // Uptime when the read finished.
        Nanoseconds checkedAt{0};
    };

    State state(AgentKind agent, const QString& directory, const QUuid& id,
                const std::optional<QString>& conversationID);
    void startRead(const QUuid& id, const Entry& entry, AgentKind agent, const QString& conversation,
                   const QString& directory);
    void applyRead(const QUuid& id, const QString& key, const RemoteHistoryLogs::ReadResult& result);
    void startTitleRead(const QUuid& id, const QString& key, AgentKind agent, const QString& conversation,
                        const QString& directory);
    void applyTitle(const QUuid& id, const QString& key, const std::optional<QString>& title);

    const QString m_homeDirectory;
    Clock& m_clock;
    std::chrono::milliseconds m_checkInterval{400};
    std::chrono::milliseconds m_searchInterval{3000};
    QHash<QUuid, Entry> m_entries;
    QHash<QUuid, TitleRecord> m_titles;
    QSet<QUuid> m_titleReads;
};

}  // namespace qm
