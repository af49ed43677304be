#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include <QHash>
#include <QList>
#include <QPointer>
#include <QTimer>
#include <QUuid>

#include "Remote/Bridge/RemoteBridgeHost.h"
#include "Remote/Bridge/RemoteBridgeServices.h"
#include "Remote/Host/RemoteRequestHandling.h"
#include "RemoteKit/Protocol/RemoteSnapshot.h"
#include "RemoteKit/Protocol/RemoteTranscript.h"

namespace qm {

struct AgentAttentionEvent;
class RemoteApprovals;
class RemoteControlServer;
class RemoteDelivery;
class RemoteHistoryMirror;
class RemoteSessionCreator;
class RemoteSnapshotBuilder;
class RemoteTranscriptBuilder;
class RemoteUploadStore;
class RemoteVoiceLink;

// Stands between the application and the paired phones: answers every request, pushes
// snapshots and each watching phone's transcript deltas, and forwards agents' attention
// events. Created and owned by the remote-control service while it is on. Main thread.
class RemoteControlBridge : public RemoteRequestHandling, public RemoteBridgeHost {
    Q_OBJECT
public:
    // Joins a question field's identifier and an option's into one option identifier.
    static constexpr char16_t fieldSeparator = u'\x1f';
    static constexpr auto pushInterval = std::chrono::milliseconds(80);
    // The longest text a phone may send or ask with: a prompt, not a file's worth typed whole.
    static constexpr qsizetype largestPhoneText = 100'000;
    // Every this many push passes build a snapshot unasked.
    static constexpr std::int64_t snapshotEvery = 6;

    // Makes itself the server's handler.
    RemoteControlBridge(RemoteBridgeServices services, RemoteControlServer& server, QObject* parent = nullptr);
    ~RemoteControlBridge() override;

    QCoro::Task<RemoteResponse> handle(RemoteRequest request, std::shared_ptr<RemoteConnection> connection) override;
    void connectionDidOpen(const std::shared_ptr<RemoteConnection>& connection) override;
    void connectionDidClose(const std::shared_ptr<RemoteConnection>& connection) override;

    void forward(const AgentAttentionEvent& event);
    void stop();

    // RemoteBridgeHost
    void pushChanges(RemoteSnapshotPass pass) override;
    RemoteSnapshot makeSnapshot() override;
    RemoteResponse okWithSnapshot(qint64 id) override;
    TerminalSession* session(const std::optional<QString>& id) const override;
    void ensureChatStarted(const QUuid& id) override;
    QCoro::Task<bool> switchWorkspace(QUuid id) override;
    QCoro::Task<bool> bringWorkspaceForward(QUuid sessionID) override;

    // For tests and the benchmark.
    std::int64_t pushTick() const { return m_pushTick; }
    bool isPushing() const { return m_pushTimer != nullptr; }
    RemoteUploadStore& uploads() const { return *m_uploads; }
    RemoteHistoryMirror& history() const { return *m_history; }

private:
    using Connection = std::shared_ptr<RemoteConnection>;

    void startPushing();
    void stopPushing();
    void pushTranscript(RemoteConnection& connection);

    // One function per op; the dispatch table is the switch in `handle`.
    QCoro::Task<RemoteResponse> dispatch(RemoteRequest request, Connection connection);
    RemoteResponse snapshotOp(qint64 id);
    RemoteResponse transcriptOp(const RemoteRequest& request, RemoteConnection& connection);
    QCoro::Task<RemoteResponse> sendOp(RemoteRequest request);
    RemoteResponse stopOp(const RemoteRequest& request);
    QCoro::Task<RemoteResponse> cardOp(RemoteRequest request);
    QCoro::Task<RemoteResponse> switchWorkspaceOp(RemoteRequest request);
    RemoteResponse uploadOp(const RemoteRequest& request);
    RemoteResponse voiceAudioOp(const RemoteRequest& request, const RemoteConnection& connection);
    QCoro::Task<RemoteResponse> askOp(RemoteRequest request, Connection connection);
    RemoteResponse queuedOp(const RemoteRequest& request);
    QCoro::Task<RemoteResponse> setPresentationOp(RemoteRequest request, Connection connection);
    RemoteResponse keyOp(const RemoteRequest& request);

    RemoteBridgeServices m_services;
    RemoteControlServer& m_server;
    QList<std::shared_ptr<RemoteConnection>> m_connections;
    QPointer<QTimer> m_pushTimer;
    std::optional<RemoteSnapshot> m_lastSnapshot;
    QHash<QUuid, RemoteTranscript> m_lastTranscripts;
    std::int64_t m_pushTick = 0;

    std::unique_ptr<RemoteUploadStore> m_uploads;
    std::unique_ptr<RemoteHistoryMirror> m_history;
    std::unique_ptr<RemoteTranscriptBuilder> m_transcripts;
    std::unique_ptr<RemoteSnapshotBuilder> m_snapshots;
    std::unique_ptr<RemoteDelivery> m_delivery;
    std::unique_ptr<RemoteSessionCreator> m_creator;
    std::unique_ptr<RemoteApprovals> m_approvals;
    std::unique_ptr<RemoteVoiceLink> m_voice;
};

}  // namespace qm
