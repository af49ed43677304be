#include "Remote/Operations/RemoteVoiceLink.h"

#include <optional>

#include <QPointer>

#include "Core/AppShell/AppState.h"
#include "Core/AppShell/CaptionLine.h"
#include "Core/AppShell/VoicePhase.h"
#include "Remote/Host/RemoteConnection.h"
#include "RemoteKit/Protocol/RemoteMessage.h"
#include "Voice/Session/VoiceSession.h"

namespace qm {

namespace {

void sendVoiceEvent(RemoteConnection& connection, RemoteVoiceEvent voice) {
    RemoteEvent event;
    event.kind = RemoteEventKind::voice;
    event.voice = std::move(voice);
    RemoteMessage message;
    message.payload = std::move(event);
    connection.send(message);
}

void sendVoiceState(RemoteConnection& connection, const QString& state) {
    RemoteVoiceEvent voice;
    voice.state = state;
    sendVoiceEvent(connection, std::move(voice));
}

bool sameConnection(const std::shared_ptr<RemoteConnection>& a, const RemoteConnection& b) {
    return a && a->id == b.id;
}

QString lastCaption(const QList<CaptionLine>& captions, CaptionLine::Speaker speaker) {
    for (auto line = captions.crbegin(); line != captions.crend(); ++line)
        if (line->speaker == speaker) return line->text;
    return {};
}

// What the phone's voice screen shows for a phase; none for off.
std::optional<QString> phoneVoiceState(const VoicePhase& phase) {
    switch (phase.kind()) {
    case VoicePhase::Kind::off: return std::nullopt;
    case VoicePhase::Kind::connecting:
    case VoicePhase::Kind::thinking: return QStringLiteral("thinking");
    case VoicePhase::Kind::listening: return QStringLiteral("listening");
    case VoicePhase::Kind::speaking: return QStringLiteral("speaking");
    case VoicePhase::Kind::error: return QStringLiteral("error");
    }
    return std::nullopt;
}

}  // namespace

RemoteVoiceLink::RemoteVoiceLink(const RemoteBridgeServices& services, QObject* parent)
    : QObject(parent), m_services(services) {}

RemoteVoiceLink::~RemoteVoiceLink() = default;

RemoteResponse RemoteVoiceLink::startRemoteVoice(const std::shared_ptr<RemoteConnection>& connection, qint64 id) {
    const std::int64_t generation = ++m_voiceGeneration;
    const std::weak_ptr<RemoteConnection> weakConnection = connection;
    const QPointer<RemoteVoiceLink> self(this);
    VoiceSession::RemoteVoiceRoute route;
    route.audio = [weakConnection](const QByteArray& chunk) {
        const std::shared_ptr<RemoteConnection> phone = weakConnection.lock();
        if (!phone) return;
        RemoteVoiceEvent voice;
        voice.audio = QString::fromLatin1(chunk.toBase64());
        voice.sampleRate = voiceSampleRate;
        sendVoiceEvent(*phone, std::move(voice));
    };
    route.interrupted = [weakConnection] {
        if (const std::shared_ptr<RemoteConnection> phone = weakConnection.lock())
            sendVoiceState(*phone, QStringLiteral("interrupted"));
    };
    route.ended = [self, generation, weakConnection] {
        if (!self) return;
        QMetaObject::invokeMethod(
            self.data(), [self, generation, weakConnection] { self->routeEnded(generation, weakConnection); },
            Qt::QueuedConnection);
    };
    if (std::optional<QString> refusal = m_services.voice.activateRemote(std::move(route)))
        return RemoteResponse::failure(id, *refusal);
    m_voiceConnection = connection;
    m_forwardedUser.clear();
    m_forwardedAssistant.clear();
    startVoiceForwarding();
    return RemoteResponse(id, true);
}

void RemoteVoiceLink::routeEnded(std::int64_t generation, const std::weak_ptr<RemoteConnection>& connection) {
    // A route a newer start replaced ends without a word.
    if (generation != m_voiceGeneration) return;
    const std::shared_ptr<RemoteConnection> phone = connection.lock();
    if (phone) sendVoiceState(*phone, QStringLiteral("idle"));
    const bool same = phone ? sameConnection(m_voiceConnection, *phone) : !m_voiceConnection;
    if (same) m_voiceConnection.reset();
    stopForwardingWhenUnused();
}

void RemoteVoiceLink::startVoiceForwarding() {
    if (m_forwarding) return;
    m_forwarding = true;
    const std::uint64_t epoch = ++m_forwardingEpoch;
    // Each value is taken when it changes and handed on from the event loop, one at a time.
    const auto deliverCaptions = [this, epoch](QList<CaptionLine> captions) {
        QMetaObject::invokeMethod(
            this,
            [this, epoch, captions = std::move(captions)] {
                if (m_forwarding && m_forwardingEpoch == epoch) forwardCaptions(captions);
            },
            Qt::QueuedConnection);
    };
    const auto deliverPhase = [this, epoch](VoicePhase phase) {
        QMetaObject::invokeMethod(
            this,
            [this, epoch, phase = std::move(phase)] {
                if (m_forwarding && m_forwardingEpoch == epoch) forwardPhase(phase);
            },
            Qt::QueuedConnection);
    };
    AppState& state = m_services.state;
    m_observers.append(connect(&state, &AppState::captionsChanged, this,
                               [&state, deliverCaptions] { deliverCaptions(state.captions()); }));
    m_observers.append(connect(&state, &AppState::voicePhaseChanged, this,
                               [&state, deliverPhase] { deliverPhase(state.voicePhase()); }));
    deliverCaptions(state.captions());
    deliverPhase(state.voicePhase());
}

void RemoteVoiceLink::stopForwardingWhenUnused() {
    if (!m_voiceConnection && !m_askConnection) stopForwarding();
}

void RemoteVoiceLink::stopForwarding() {
    for (const QMetaObject::Connection& observer : std::as_const(m_observers)) disconnect(observer);
    m_observers.clear();
    m_forwarding = false;
}

void RemoteVoiceLink::setAskConnection(const std::shared_ptr<RemoteConnection>& connection) {
    m_askConnection = connection;
}

void RemoteVoiceLink::receiveAudio(const RemoteConnection& from, const QByteArray& pcm) {
    if (sameConnection(m_voiceConnection, from)) m_services.voice.receiveRemoteAudio(pcm);
}

void RemoteVoiceLink::stopVoice(const RemoteConnection& from) {
    // The route's end clears the voice connection.
    if (sameConnection(m_voiceConnection, from)) m_services.voice.endRemoteVoice();
}

void RemoteVoiceLink::connectionClosed(const RemoteConnection& connection) {
    if (sameConnection(m_voiceConnection, connection)) {
        m_voiceConnection.reset();
        m_services.voice.endRemoteVoice();
    }
    if (sameConnection(m_askConnection, connection)) m_askConnection.reset();
    stopForwardingWhenUnused();
}

void RemoteVoiceLink::stop() {
    if (m_voiceConnection) {
        m_voiceConnection.reset();
        m_services.voice.endRemoteVoice();
    }
    m_askConnection.reset();
    stopForwarding();
}

void RemoteVoiceLink::forwardCaptions(const QList<CaptionLine>& captions) {
    const QString user = lastCaption(captions, CaptionLine::Speaker::user);
    const QString assistant = lastCaption(captions, CaptionLine::Speaker::tandrel);
    if (user == m_forwardedUser && assistant == m_forwardedAssistant) return;
    m_forwardedUser = user;
    m_forwardedAssistant = assistant;
    RemoteVoiceEvent voice;
    voice.userText = user;
    voice.assistantText = assistant;
    if (m_voiceConnection) sendVoiceEvent(*m_voiceConnection, voice);
    if (m_askConnection && !sameConnection(m_voiceConnection, *m_askConnection))
        sendVoiceEvent(*m_askConnection, voice);
}

void RemoteVoiceLink::forwardPhase(const VoicePhase& phase) {
    if (!m_voiceConnection) return;
    const std::optional<QString> state = phoneVoiceState(phase);
    if (!state) return;
    RemoteVoiceEvent voice;
    voice.state = *state;
    if (phase.isError()) voice.message = phase.message();
    sendVoiceEvent(*m_voiceConnection, std::move(voice));
}

}  // namespace qm
