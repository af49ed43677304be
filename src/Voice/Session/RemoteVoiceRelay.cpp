#include "Voice/Session/RemoteVoiceRelay.h"

#include "Voice/Audio/AudioPipeline.h"

namespace qm {

RemoteVoiceRelay::RemoteVoiceRelay(AudioPipeline& audio, QObject* parent) : QObject(parent), m_audio(audio) {}

void RemoteVoiceRelay::open(RemoteVoiceRoute route) {
    m_route = std::move(route);
    m_audio.setRemoteRoute(true);
}

void RemoteVoiceRelay::close() {
    if (!m_route) return;
    auto ended = m_route->ended;
    m_route.reset();
    m_audio.setRemoteRoute(false);
    if (ended) ended();
}

void RemoteVoiceRelay::forwardAudio(const QByteArray& chunk) {
    if (m_route && m_route->audio) m_route->audio(chunk);
}

void RemoteVoiceRelay::speechInterrupted() {
    if (m_route && m_route->interrupted) m_route->interrupted();
}

}  // namespace qm
