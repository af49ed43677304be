#include "Remote/Operations/RemoteVoiceLink.h"

#include "Core/AppShell/CaptionLine.h"
#include "Core/AppShell/VoicePhase.h"
#include "Remote/Host/RemoteConnection.h"

namespace qm {

RemoteVoiceLink::RemoteVoiceLink(const RemoteBridgeServices& services, QObject* parent)
    : QObject(parent), m_services(services) {}

RemoteVoiceLink::~RemoteVoiceLink() = default;

RemoteResponse RemoteVoiceLink::startRemoteVoice(const std::shared_ptr<RemoteConnection>& connection, qint64 id) {
    (void)connection;
    return RemoteResponse::failure(id, QStringLiteral("Not built yet."));
}

void RemoteVoiceLink::startVoiceForwarding() {}

void RemoteVoiceLink::setAskConnection(const std::shared_ptr<RemoteConnection>& connection) { (void)connection; }

void RemoteVoiceLink::receiveAudio(const RemoteConnection& from, const QByteArray& pcm) {
    (void)from;
    (void)pcm;
}

void RemoteVoiceLink::stopVoice(const RemoteConnection& from) { (void)from; }

void RemoteVoiceLink::connectionClosed(const RemoteConnection& connection) { (void)connection; }

void RemoteVoiceLink::stop() {}

void RemoteVoiceLink::forwardCaptions(const QList<CaptionLine>& captions) { (void)captions; }

void RemoteVoiceLink::forwardPhase(const VoicePhase& phase) { (void)phase; }

}  // namespace qm
