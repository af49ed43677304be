#pragma once

#include <functional>
#include <optional>

#include <QByteArray>
#include <QObject>

namespace qm {

class AudioPipeline;

// Where a paired phone that carries the conversation wants the assistant's voice,
// and what it is told when the assistant is cut off or the route ends.
struct RemoteVoiceRoute {
    std::function<void(const QByteArray&)> audio;
    std::function<void()> interrupted;
    std::function<void()> ended;
};

// The paired phone's route while one carries the conversation: the assistant's voice
// goes to it and the local playback stays silent. Main thread only.
class RemoteVoiceRelay : public QObject {
    Q_OBJECT
public:
    explicit RemoteVoiceRelay(AudioPipeline& audio, QObject* parent = nullptr);

    bool isOpen() const { return m_route.has_value(); }
    // Call close() first: an open route is replaced without being told it ended.
    void open(RemoteVoiceRoute route);
    // Ends the route, if one is open, and tells it so last.
    void close();
    void forwardAudio(const QByteArray& chunk);
    void speechInterrupted();

private:
    AudioPipeline& m_audio;
    std::optional<RemoteVoiceRoute> m_route;
};

}  // namespace qm
