#pragma once

#include <memory>

#include <QByteArray>
#include <QList>
#include <QObject>

#include "Remote/Bridge/RemoteBridgeServices.h"
#include "RemoteKit/Protocol/RemoteResponse.h"

namespace qm {

class RemoteConnection;
class VoicePhase;
struct CaptionLine;

// The phone's side of a voice exchange with the assistant: the route from the voice
// session back to one phone, and the captions and phases forwarded to it (and to the
// phone that typed a question). Owns the voice and asking connections. Main thread.
class RemoteVoiceLink : public QObject {
    Q_OBJECT
public:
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

private:
    const RemoteBridgeServices& m_services;
};

}  // namespace qm
