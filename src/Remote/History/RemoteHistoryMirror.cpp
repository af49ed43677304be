#include "Remote/History/RemoteHistoryMirror.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QThreadPool>

#include "Terminal/Sessions/TerminalSession.h"

namespace qm {

namespace {

// A title is read again once it is this old.
constexpr std::chrono::seconds kHistoryTitleLifetime{20};

// Never destroyed: a walk of a large sessions tree still running at exit must not hold
// the process up. Low priority, so that reading logs never competes with the interface.
QThreadPool& historyReadPool() {
    static QThreadPool* const pool = [] {
        auto* made = new QThreadPool;
        made->setObjectName(QStringLiteral("com.quillmere.remote-history"));
        made->setMaxThreadCount(2);
        made->setThreadPriority(QThread::LowPriority);
        return made;
    }();
    return *pool;
}

// Binds what is held to one conversation: agent, folder as stored, identifier.
QString historyConversationKey(AgentKind agent, const QString& directory, const QString& conversationID) {
    return rawValue(agent) + u'|' + directory + u'|' + conversationID;
}

// Runs `work` on the pool, then `done` with its result on the main thread while `self` lives.
template <typename Work, typename Done>
void historyOffMainThread(QPointer<RemoteHistoryMirror> self, Work work, Done done) {
    historyReadPool().start([self = std::move(self), work = std::move(work), done = std::move(done)]() mutable {
        auto result = work();
        // Posted to the application, which outlives the mirror; the mirror may be gone by then.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self = std::move(self), done = std::move(done), result = std::move(result)] {
                if (self) done(*self, result);
            },
            Qt::QueuedConnection);
    });
}

}  // namespace

RemoteHistoryMirror::State RemoteHistoryMirror::State::ready(AgentChatTranscript transcript) {
    State state;
    state.transcript = std::move(transcript);
    return state;
}

RemoteHistoryMirror::State RemoteHistoryMirror::State::unavailable(QString message) {
    State state;
    state.kind = Kind::unavailable;
    state.message = std::move(message);
    return state;
}

bool RemoteHistoryMirror::State::operator==(const State& other) const {
    if (kind != other.kind) return false;
    return kind == Kind::ready ? transcript == other.transcript : message == other.message;
}

RemoteHistoryMirror::RemoteHistoryMirror(QString homeDirectory, Clock& clock, QObject* parent)
    : QObject(parent), m_homeDirectory(std::move(homeDirectory)), m_clock(clock) {}

RemoteHistoryMirror::~RemoteHistoryMirror() = default;

void RemoteHistoryMirror::setIntervals(std::chrono::milliseconds checkInterval,
                                       std::chrono::milliseconds searchInterval) {
    m_checkInterval = checkInterval;
    m_searchInterval = searchInterval;
}

RemoteHistoryMirror::State RemoteHistoryMirror::state(const TerminalSession& session) {
    return state(session.agent, session.directory, session.id, session.conversationID());
}

RemoteHistoryMirror::State RemoteHistoryMirror::state(AgentKind agent, const QString& directory, const QUuid& id,
                                                      const std::optional<QString>& conversationID) {
    if (!RemoteHistoryLogs::mirrors(agent)) {
        return State::unavailable(QStringLiteral("Chat view isn't available for ") + displayName(agent) +
                                  QStringLiteral(" while it runs as a terminal on your computer. Use Terminal view."));
    }
    if (!conversationID) {
        return State::unavailable(QStringLiteral("Quillmere doesn't know which ") + displayName(agent) +
                                  QStringLiteral(" conversation this terminal is in yet, so it can't show it as a "
                                                 "chat. Use Terminal view."));
    }
    const QString key = historyConversationKey(agent, directory, *conversationID);
    auto entry = m_entries.find(id);
    // A new conversation drops what was shown for the one before.
    if (entry == m_entries.end() || entry->key != key) entry = m_entries.insert(id, Entry{.key = key});
    if (!entry->reading && (!entry->nextCheck || m_clock.uptime() >= *entry->nextCheck)) {
        entry->reading = true;
        startRead(id, *entry, agent, *conversationID, directory);
    }
    return entry->state;
}

void RemoteHistoryMirror::startRead(const QUuid& id, const Entry& entry, AgentKind agent, const QString& conversation,
                                    const QString& directory) {
    const AgentChatTimestamp now = agentChatTimestamp(m_clock.now());
    historyOffMainThread(
        QPointer<RemoteHistoryMirror>(this),
        [agent, conversation, directory, home = m_homeDirectory, file = entry.file, stamp = entry.stamp, now] {
            return RemoteHistoryLogs::read(agent, conversation, directory, home, file, stamp, now);
        },
        [id, key = entry.key](RemoteHistoryMirror& mirror, const RemoteHistoryLogs::ReadResult& result) {
            mirror.applyRead(id, key, result);
        });
}

void RemoteHistoryMirror::applyRead(const QUuid& id, const QString& key, const RemoteHistoryLogs::ReadResult& result) {
    const auto entry = m_entries.find(id);
    // Emptied meanwhile, or another conversation now: the result is stale.
    if (entry != m_entries.end() && entry->key == key) {
        entry->reading = false;
        const std::chrono::milliseconds pause = result.file ? m_checkInterval : m_searchInterval;
        entry->nextCheck = saturatingAdd(m_clock.uptime(), pause);
        entry->file = result.file;
        entry->stamp = result.stamp;
        if (result.transcript) entry->state = State::ready(*result.transcript);
    }
    Q_EMIT readFinished();
}

std::optional<QString> RemoteHistoryMirror::title(const TerminalSession& session,
                                                  const std::optional<QString>& conversationID) {
    if (!conversationID || !RemoteHistoryLogs::hasTitles(session.agent)) return std::nullopt;
    const QString key = historyConversationKey(session.agent, session.directory, *conversationID);
    const auto found = m_titles.constFind(session.id);
    const TitleRecord* record = found != m_titles.cend() && found->key == key ? &*found : nullptr;
    if (record && m_clock.uptime() - record->checkedAt < kHistoryTitleLifetime) return record->title;
    if (!m_titleReads.contains(session.id)) {
        m_titleReads.insert(session.id);
        startTitleRead(session.id, key, session.agent, *conversationID, session.directory);
    }
    // A stale title serves while the refresh runs.
    return record ? record->title : std::nullopt;
}

void RemoteHistoryMirror::startTitleRead(const QUuid& id, const QString& key, AgentKind agent,
                                         const QString& conversation, const QString& directory) {
    historyOffMainThread(
        QPointer<RemoteHistoryMirror>(this),
        [agent, conversation, directory, home = m_homeDirectory] {
            return RemoteHistoryLogs::readTitle(agent, conversation, directory, home);
        },
        [id, key](RemoteHistoryMirror& mirror, const std::optional<QString>& title) {
            mirror.applyTitle(id, key, title);
        });
}

void RemoteHistoryMirror::applyTitle(const QUuid& id, const QString& key, const std::optional<QString>& title) {
    m_titleReads.remove(id);
    m_titles.insert(id, TitleRecord{key, title, m_clock.uptime()});
    Q_EMIT readFinished();
}

void RemoteHistoryMirror::clear() {
    // Title reads in flight stay marked and store their record when they land.
    m_entries.clear();
    m_titles.clear();
}

std::optional<QString> RemoteHistoryMirror::locate(AgentKind agent, const QString& conversation,
                                                   const QString& directory, const QString& home) {
    return RemoteHistoryLogs::locate(agent, conversation, directory, home);
}

QStringList RemoteHistoryMirror::headLines(const QString& path, qint64 bytes) {
    return RemoteHistoryLogs::headLines(path, bytes);
}

QStringList RemoteHistoryMirror::tailLines(const QString& path, qint64 size, qint64 bytes) {
    return RemoteHistoryLogs::tailLines(path, size, bytes);
}

}  // namespace qm
