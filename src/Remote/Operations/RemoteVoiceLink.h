#pragma once

#include <cstdint>
#include <memory>

#include <QByteArray>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>

#include "Remote/Bridge/RemoteBridgeServices.h"
#include "RemoteKit/Protocol/RemoteResponse.h"

namespace qm {

class RemoteConnection;
class VoicePhase;
struct CaptionLine;
struct RemoteVoiceEvent;

// The phone's side of a voice exchange with the assistant: the route from the voice
// session back to one phone, and the captions and phases forwarded to it (and to the
// phone that typed a question). Owns the voice and asking connections. Main thread.
class RemoteVoiceLink : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 voiceSampleRate = 24000;

    RemoteVoiceLink(const RemoteBridgeServices& services, QObject* parent = nullptr);
    ~RemoteVoiceLink() override;

    RemoteResponse startRemoteVoice(const std::shared_ptr<RemoteConnection>& connection, qint64 id);
    void startVoiceForwarding();
    // The phone that typed a question receives the answer's captions.
    void setAskConnection(const std::shared_ptr<RemoteConnection>& connection);
    // Audio and stop count only from the phone that runs the voice session.
    void receiveAudio(const RemoteConnection& from, const QByteArray& pcm);
    void stopVoice(const RemoteConnection& from);
    // A connection closed: ends its voice route, forgets it as the asking phone.
    void connectionClosed(const RemoteConnection& connection);
    // The bridge stops.
    void stop();

    void forwardCaptions(const QList<CaptionLine>& captions);
    void forwardPhase(const VoicePhase& phase);

    const std::shared_ptr<RemoteConnection>& voiceConnection() const { return m_voiceConnection; }
    const std::shared_ptr<RemoteConnection>& askConnection() const { return m_askConnection; }
    std::int64_t voiceGeneration() const { return m_voiceGeneration; }
    bool isForwarding() const { return m_forwarding; }

private:
    void routeEnded(std::int64_t generation, const std::weak_ptr<RemoteConnection>& connection);
    void stopForwardingWhenUnused();
    void stopForwarding();

    const RemoteBridgeServices& m_services;
    std::shared_ptr<RemoteConnection> m_voiceConnection;
    std::shared_ptr<RemoteConnection> m_askConnection;
    // The last user and assistant captions sent.
    QString m_forwardedUser;
    QString m_forwardedAssistant;
    std::int64_t m_voiceGeneration = 0;
    bool m_forwarding = false;
    // Deliveries queued before the forwarding stopped carry an older epoch and are dropped.
    std::uint64_t m_forwardingEpoch = 0;
    QList<QMetaObject::Connection> m_observers;
};

}  // namespace qm
