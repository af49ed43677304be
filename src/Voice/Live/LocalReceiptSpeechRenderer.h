#pragma once

#include <functional>
#include <limits>
#include <memory>
#include <optional>

#include <QObject>
#include <QSet>
#include <QStringList>
#include <QUuid>

#include "Foundation/Runtime/Clock.h"
#include "Voice/Live/GeminiLiveEvent.h"
#include "Voice/Live/ReceiptAudioCache.h"

namespace qm {

class GeminiLiveClient;

// Speaks short fixed receipts ("Workspace created") in the user's language through
// a Live session of its own, told to say exactly the words asked for. Audio is
// accepted only when the session's own transcript says those words, and kept in
// a small cache; common receipts are rendered ahead of time (warm-up). Each
// request runs in a fresh session: after every request the session is dropped and
// a new one set up. Main thread only.
class LocalReceiptSpeechRenderer : public QObject {
    Q_OBJECT
public:
    struct Configuration {
        QString apiKey;
        QString model;
        QString voice;
        friend bool operator==(const Configuration&, const Configuration&) = default;
    };

    static constexpr char systemPrompt[] =
        "Reply only with the exact requested words. Do not use tools. Keep one steady, calm voice and accent.";
    static constexpr Nanoseconds requestTimeout = std::chrono::seconds(8);
    // Warm-ups other than the first four of a list start at least this far apart.
    static constexpr double warmSpacingSeconds = 20;

    LocalReceiptSpeechRenderer(std::shared_ptr<GeminiLiveClient> client, Clock& clock, QObject* parent = nullptr);
    ~LocalReceiptSpeechRenderer() override;

    void prepare(const Configuration& configuration);
    // `onChunk` gets the whole verified audio once, before `completion(true)`;
    // `completion(false)` means nothing is to be played. A superseded request
    // reports nothing.
    void render(const QString& text, std::function<void(const QByteArray&)> onChunk,
                std::function<void(bool)> completion);
    void prewarm(const QStringList& phrases);
    // A new user utterance: the request in progress ends unless it is a warm-up,
    // and the next spaced warm-up waits.
    void beginUserRequest();
    void cancel();
    void reset();

    bool requestInProgress() const { return m_requestID.has_value(); }
    // The receipt session is set up and can take a request.
    bool sessionReady() const;
    bool renderingWarmPhrase() const { return m_renderingWarmPhrase; }
    const QStringList& warmQueue() const { return m_warmQueue; }
    const QSet<QString>& eagerPhrases() const { return m_eagerPhrases; }
    const std::optional<Configuration>& configuration() const { return m_configuration; }
    ReceiptAudioCache& cache() { return m_cache; }

private:
    void receive(const GeminiLiveEvent::Event& event);
    void receiveContent(const GeminiLiveEvent::ServerContent& batch);
    void connectIfNeeded();
    void sendIfReady();
    void finish(bool success);
    bool deliverCached(const QString& text, const std::function<void(const QByteArray&)>& onChunk,
                       const std::function<void(bool)>& completion);
    void startNextWarmPhrase();
    void scheduleWarm(double seconds);
    void clearWarmState();
    double nowSeconds() const;

    std::shared_ptr<GeminiLiveClient> m_client;
    Clock& m_clock;
    std::optional<Configuration> m_configuration;
    QString m_text;
    QString m_transcript;
    QByteArray m_pcm;
    std::function<void(const QByteArray&)> m_onChunk;
    std::function<void(bool)> m_completion;
    std::optional<QUuid> m_requestID;
    bool m_sent = false;
    std::optional<TimerId> m_timeout;
    ReceiptAudioCache m_cache;
    QStringList m_warmQueue;
    QSet<QString> m_warmed;
    bool m_renderingWarmPhrase = false;
    QSet<QString> m_eagerPhrases;
    double m_nextWarmAllowedAt = -std::numeric_limits<double>::infinity();
    std::optional<TimerId> m_warmTimer;
    bool m_connecting = false;
};

}  // namespace qm
