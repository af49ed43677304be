#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include "Cognition/GenerativeLanguage/GenerativeLanguageEndpoint.h"
#include "Voice/Live/GeminiLiveEvent.h"
#include "Voice/Live/TranscriptBudget.h"

namespace qm {

class Clock;
class EffectCancellationToken;
class GeminiLiveSocket;

// The client of one realtime voice conversation with the Live service over a web
// socket: the setup frame, the outbound frames on one serial path, the reader of
// the server's frames and the events handed to the owner. Every connect,
// disconnect and close starts a new connection generation; a frame queued under
// an older generation is never written and an event of an older generation is
// never delivered.
//
// Shared ownership: every job it starts holds it weakly. Public operations may be
// called from any thread except connect(), which runs on the main thread (it
// makes the socket and arms the setup timer there). Events reach `onEvent` on the
// main thread only, in the order they were emitted.
class GeminiLiveClient : public std::enable_shared_from_this<GeminiLiveClient> {
public:
    using SocketFactory = std::function<std::shared_ptr<GeminiLiveSocket>(const QUrl&)>;

    struct ToolResponse {
        std::optional<QString> id;
        QString name;
        QJsonObject result;
    };

    // Without a factory the client makes Qt web sockets with TLS verification on.
    static std::shared_ptr<GeminiLiveClient> create(Clock& clock, GenerativeLanguageEndpoint endpoint = {},
                                                    SocketFactory socketFactory = {});
    ~GeminiLiveClient();

    // Main thread only; absent means events are dropped.
    std::function<void(const GeminiLiveEvent::Event&)> onEvent;

    // Failures arrive as a `closed` event.
    void connect(const QString& apiKey, const QString& model, const QString& voiceName, const QString& systemPrompt,
                 const QList<QJsonObject>& functionDeclarations);
    void disconnect();

    // Each returns whether the frame was queued; true says nothing about delivery.
    bool sendUserText(const QString& text);
    bool sendToolResponses(const QList<ToolResponse>& responses,
                           const std::shared_ptr<EffectCancellationToken>& cancellationToken,
                           qint64 expectedGeneration);
    void sendAudioStreamEnd();
    bool sendRealtimeAudio(const QByteArray& pcm16kHz);
    bool sendRealtimeVideo(const QByteArray& jpeg, std::optional<qint64> generation,
                           const std::shared_ptr<EffectCancellationToken>& cancellationToken);
    // Serialises `frame` on the caller's thread and queues it. False, with nothing
    // sent, when the token is cancelled, a given generation is not current, there is
    // no socket, or setup is required and not confirmed for the current generation.
    bool sendJSON(const QJsonObject& frame, std::optional<qint64> generation,
                  const std::shared_ptr<EffectCancellationToken>& cancellationToken, bool requiresSetupReady);

    qint64 currentConnectionGeneration() const;
    // The generation is current, a socket is present and its setup is confirmed.
    bool isCurrentConnectionGeneration(qint64 generation) const;
    bool isSetupReady() const;
    void clearSessionResumption();

    // The model path ("models/<name>") and the setup frame the client sends.
    static QString modelPath(const QString& model);
    static QJsonObject setupFrame(const QString& model, const QString& voiceName, const QString& systemPrompt,
                                  const QList<QJsonObject>& functionDeclarations,
                                  const std::optional<QString>& resumptionHandle);

    // A server message at least this long is parsed on a worker thread; the next
    // message is taken only after it, so events keep their order.
    static constexpr qsizetype offMainThreadParseBytes = 512 * 1024;

    static QString closeReasonClass(const QString& reason);
    static bool reasonIndicatesQuota(const QString& reason);
    static GeminiLiveError quotaFailure();

private:
    GeminiLiveClient(Clock& clock, GenerativeLanguageEndpoint endpoint, SocketFactory socketFactory);

    void scheduleSetupTimeout(qint64 generation);
    void receiveLoop(const std::shared_ptr<GeminiLiveSocket>& socket, qint64 generation);
    static QCoro::Task<void> parseOffMainThread(std::weak_ptr<GeminiLiveClient> weak,
                                                std::weak_ptr<GeminiLiveSocket> weakSocket, qint64 generation,
                                                QByteArray data);
    bool isCurrent(qint64 generation, const std::shared_ptr<GeminiLiveSocket>& socket) const;
    void handleServerFrame(const QJsonObject& frame, qint64 generation);
    // Cuts the batch's transcripts to what the turn has room for; a turn ends at its turnComplete.
    void boundTranscripts(GeminiLiveEvent::ServerContent& batch, qint64 generation);
    // `text` with every spelling of the connection's key replaced.
    QString withoutKey(QString text) const;
    void emitEvent(GeminiLiveEvent::Event event, std::optional<qint64> expectedGeneration);
    void handleClosure(qint64 generation, std::optional<GeminiLiveError> error);

    Clock& m_clock;
    const GenerativeLanguageEndpoint m_endpoint;
    const SocketFactory m_socketFactory;

    mutable std::mutex m_lock;
    std::shared_ptr<GeminiLiveSocket> m_task;
    QString m_connectedModel;
    qint64 m_generation = 0;
    std::optional<qint64> m_setupReadyGeneration;
    std::optional<QString> m_resumptionHandle;
    // The key of the latest connect, as given and as the address spells it: kept
    // only to take it out of the server's texts.
    QStringList m_keySpellings;
    // The current turn's transcription of each speaker, bounded.
    TranscriptBudget m_inputTranscriptBudget;
    TranscriptBudget m_outputTranscriptBudget;
};

}  // namespace qm
