#include "Remote/Transcripts/RemoteScreenRenderer.h"

#include "Foundation/Runtime/Clock.h"
#include "Terminal/Sessions/TerminalSession.h"

namespace qm {

RemoteScreenRenderer::RemoteScreenRenderer(Clock& clock) : m_clock(clock) {}

RemoteTerminalScreen RemoteScreenRenderer::renderScreen(const TerminalSession& session) {
    (void)session;
    return {};
}

std::optional<QString> RemoteScreenRenderer::liveActivity(const TerminalSession& session) {
    (void)session;
    return std::nullopt;
}

RemoteTerminalScreen RemoteScreenRenderer::logScreen(const QList<RemoteTranscriptItem>& items, int columns) {
    (void)items;
    RemoteTerminalScreen screen;
    screen.columns = columns;
    return screen;
}

std::optional<QString> RemoteScreenRenderer::liveTail(const QStringList& rows, RemoteLiveTailBottom bottom, int limit) {
    (void)rows;
    (void)bottom;
    (void)limit;
    return std::nullopt;
}

std::optional<QByteArray> RemoteScreenRenderer::keySequence(const QString& name) {
    (void)name;
    return std::nullopt;
}

void RemoteScreenRenderer::forgetScreen(const QUuid& id) { m_screenCache.remove(id); }

void RemoteScreenRenderer::forgetActivity() { m_outputActivity.clear(); }

}  // namespace qm
