#include "Remote/Bridge/RemoteControlBridge.h"

#include <QDir>

#include "Remote/Bridge/RemoteSnapshotBuilder.h"
#include "Remote/History/RemoteHistoryMirror.h"
#include "Remote/Host/RemoteConnection.h"
#include "Remote/Host/RemoteControlServer.h"
#include "Remote/Host/RemoteDeviceStore.h"
#include "Remote/Operations/RemoteApprovals.h"
#include "Remote/Operations/RemoteDelivery.h"
#include "Remote/Operations/RemoteSessionCreator.h"
#include "Remote/Operations/RemoteVoiceLink.h"
#include "Remote/Transcripts/RemoteTranscriptBuilder.h"
#include "Remote/Uploads/RemoteUploadStore.h"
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

QCoro::Task<RemoteResponse> RemoteControlBridge::handle(RemoteRequest request,
                                                        std::shared_ptr<RemoteConnection> connection) {
    (void)connection;
    co_return RemoteResponse(request.id, true);
}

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

void RemoteControlBridge::forward(const AgentAttentionEvent& event) { (void)event; }

void RemoteControlBridge::stop() {
    m_voice->stop();
    stopPushing();
    m_connections.clear();
}

void RemoteControlBridge::pushChanges(RemoteSnapshotPass pass) { (void)pass; }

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

void RemoteControlBridge::startPushing() {}

void RemoteControlBridge::stopPushing() {
    m_lastSnapshot.reset();
    m_lastTranscripts.clear();
    m_history->clear();
    m_transcripts->screens().forgetActivity();
}

}  // namespace qm
