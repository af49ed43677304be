#include "Remote/History/RemoteHistoryMirror.h"

#include "Foundation/Runtime/Clock.h"
#include "Terminal/Sessions/TerminalSession.h"

namespace qm {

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
    return kind == other.kind && message == other.message &&
           transcript.messages.size() == other.transcript.messages.size();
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
    (void)session;
    return State::unavailable(QString());
}

std::optional<QString> RemoteHistoryMirror::title(const TerminalSession& session,
                                                  const std::optional<QString>& conversationID) {
    (void)session;
    (void)conversationID;
    return std::nullopt;
}

void RemoteHistoryMirror::clear() {}

std::optional<QString> RemoteHistoryMirror::locate(AgentKind agent, const QString& conversation,
                                                   const QString& directory, const QString& home) {
    (void)agent;
    (void)conversation;
    (void)directory;
    (void)home;
    return std::nullopt;
}

QStringList RemoteHistoryMirror::headLines(const QString& path, qint64 bytes) {
    (void)path;
    (void)bytes;
    return {};
}

QStringList RemoteHistoryMirror::tailLines(const QString& path, qint64 size, qint64 bytes) {
    (void)path;
    (void)size;
    (void)bytes;
    return {};
}

}  // namespace qm
