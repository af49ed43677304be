#include "Remote/Bridge/RemoteControlBridge.h"

#include <QDir>

#include "Remote/Bridge/RemoteSnapshotBuilder.h"
#include "Remote/History/RemoteHistoryMirror.h"
#include "Remote/Host/RemoteConnection.h"
#include "Remote/Host/RemoteControlServer.h"
#include "Remote/Host/RemoteDeviceStore.h"
#include "Remote/Host/RemoteFrameLink.h"
#include "Remote/Operations/RemoteApprovals.h"
#include "Remote/Operations/RemoteDelivery.h"
#include "Remote/Operations/RemoteSessionCreator.h"
#include "Remote/Operations/RemoteVoiceLink.h"
#include "Remote/Transcripts/RemoteTranscriptBuilder.h"
#include "Remote/Uploads/RemoteUploadStore.h"
#include "RemoteKit/Protocol/RemoteMessage.h"
#include "Terminal/Attention/AgentAttentionEvent.h"

namespace qm {

RemoteControlBridge::RemoteControlBridge(RemoteBridgeServices services, RemoteControlServer& server, QObject* parent)
    : RemoteRequestHandling(parent), m_services(std::move(services)), m_server(server) {
    m_uploads = std::make_unique<RemoteUploadStore>(
        QDir(m_services.supportDirectory).filePath(QStringLiteral("RemoteUploads")), m_services.clock);
    m_history = std::make_unique<RemoteHistoryMirror>(m_services.homeDirectory, m_services.clock);
    m_transcripts = std::make_unique<RemoteTranscriptBuilder>(
        RemoteTranscriptBuilder::Sources{m_services.terminals, m_services.chats, m_services.canvas, m_services.clock,
                                         [this](const TerminalSession& session) { return m_history->state(session); }});
    m_snapshots = std::make_unique<RemoteSnapshotBuilder>(RemoteSnapshotBuilder::Sources{
        m_services, m_server.store()->macId(), m_server.macName(),
        [this](const TerminalSession& session, const std::optional<QString>& conversationID) {
            return m_history->title(session, conversationID);
        }});
    m_delivery = std::make_unique<RemoteDelivery>(m_services, *this);
    m_creator = std::make_unique<RemoteSessionCreator>(m_services, *this);
    m_approvals = std::make_unique<RemoteApprovals>(m_services, *this);
    m_voice = std::make_unique<RemoteVoiceLink>(m_services);
    m_server.setHandler(this);
}

RemoteControlBridge::~RemoteControlBridge() = default;

void RemoteControlBridge::connectionDidOpen(const std::shared_ptr<RemoteConnection>& connection) {
    m_connections.append(connection);
    startPushing();
}

void RemoteControlBridge::connectionDidClose(const std::shared_ptr<RemoteConnection>& connection) {
    m_connections.removeIf([&](const auto& open) { return open->id == connection->id; });
    m_lastTranscripts.remove(connection->id);
    m_voice->connectionClosed(*connection);
    if (m_connections.isEmpty()) stopPushing();
}

void RemoteControlBridge::forward(const AgentAttentionEvent& event) {
    if (m_connections.isEmpty()) return;
    RemoteAttention attention;
    attention.kind = rawValue(event.kind);
    attention.sessionId = remoteIdText(event.terminalID);
    attention.title = event.title;
    if (!event.detail.isEmpty()) attention.message = event.detail;
    RemoteEvent pushed;
    pushed.kind = RemoteEventKind::attention;
    pushed.attention = std::move(attention);
    m_server.broadcast(pushed);
    pushChanges(RemoteSnapshotPass::whenDue);
}

void RemoteControlBridge::stop() {
    m_voice->stop();
    stopPushing();
    m_connections.clear();
}

void RemoteControlBridge::pushChanges(RemoteSnapshotPass pass) {
    if (m_connections.isEmpty()) return;
    ++m_pushTick;
    if (pass == RemoteSnapshotPass::forced || m_pushTick % snapshotEvery == 0) {
        RemoteSnapshot snapshot = makeSnapshot();
        if (!m_lastSnapshot || *m_lastSnapshot != snapshot) {
            m_lastSnapshot = snapshot;
            RemoteEvent pushed;
            pushed.kind = RemoteEventKind::snapshot;
            pushed.snapshot = std::move(snapshot);
            m_server.broadcast(pushed);
        }
    }
    // A copy: sending never changes the list, but a closing phone may.
    const QList<Connection> connections = m_connections;
    for (const Connection& connection : connections) pushTranscript(*connection);
}

void RemoteControlBridge::pushTranscript(RemoteConnection& connection) {
    // A slow link gets nothing this pass; its next delta covers everything since its baseline.
    if (connection.link() && connection.link()->backlog() >= 2) return;
    if (!connection.watchedSessionId()) return;
    const QUuid id(*connection.watchedSessionId());
    if (id.isNull()) return;
    std::optional<RemoteTranscript> transcript = m_transcripts->makeTranscript(id, connection.view());
    if (!transcript) return;
    const auto previous = m_lastTranscripts.constFind(connection.id);
    std::optional<RemoteTranscript> delta = RemoteTranscriptBuilder::delta(
        previous == m_lastTranscripts.cend() ? std::nullopt : std::optional<RemoteTranscript>(*previous), *transcript,
        connection.acceptsAppend() ? RemoteAppending::appendText : RemoteAppending::wholeRows);
    if (!delta) return;
    m_lastTranscripts.insert(connection.id, std::move(*transcript));
    RemoteEvent pushed;
    pushed.kind = RemoteEventKind::transcript;
    pushed.transcript = std::move(delta);
    connection.send(RemoteMessage{pushed});
}

RemoteSnapshot RemoteControlBridge::makeSnapshot() { return m_snapshots->makeSnapshot(); }

RemoteResponse RemoteControlBridge::okWithSnapshot(qint64 id) {
    pushChanges(RemoteSnapshotPass::forced);
    RemoteResponse response(id, true);
    response.snapshot = makeSnapshot();
    return response;
}

TerminalSession* RemoteControlBridge::session(const std::optional<QString>& id) const {
    return m_delivery->session(id);
}

void RemoteControlBridge::ensureChatStarted(const QUuid& id) { m_delivery->ensureChatStarted(id); }

QCoro::Task<bool> RemoteControlBridge::switchWorkspace(QUuid id) { return m_approvals->switchWorkspace(id); }

QCoro::Task<bool> RemoteControlBridge::bringWorkspaceForward(QUuid sessionID) {
    return m_approvals->bringWorkspaceForward(sessionID);
}

void RemoteControlBridge::startPushing() {
    if (m_pushTimer) return;
    m_pushTimer = new QTimer(this);
    m_pushTimer->setInterval(pushInterval);
    connect(m_pushTimer, &QTimer::timeout, this, [this] { pushChanges(RemoteSnapshotPass::whenDue); });
    m_pushTimer->start();
}

void RemoteControlBridge::stopPushing() {
    delete m_pushTimer.data();
    m_lastSnapshot.reset();
    m_lastTranscripts.clear();
    m_history->clear();
    m_transcripts->screens().forgetActivity();
}

}  // namespace qm
