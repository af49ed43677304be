#include "Voice/Live/GeminiReadinessProbe.h"

#include <coroutine>
#include <memory>

#include <QCoreApplication>

#include "Core/Execution/AsyncDeadline.h"
#include "Voice/Live/GeminiReadinessCache.h"

namespace qm::GeminiReadinessProbe {
namespace {

// One probe run, on the main thread. The first decision is final.
class Attempt : public std::enable_shared_from_this<Attempt> {
public:
    Attempt(Clock& clock, const GenerativeLanguageEndpoint& endpoint, GeminiLiveClient::SocketFactory factory,
            QString apiKey, QString model, QString voice)
        : m_client(GeminiLiveClient::create(clock, endpoint, std::move(factory))),
          m_apiKey(std::move(apiKey)),
          m_model(std::move(model)),
          m_voice(std::move(voice)) {}

    void start() {
        std::weak_ptr<Attempt> weak = weak_from_this();
        m_client->onEvent = [weak](const GeminiLiveEvent::Event& event) {
            if (const auto self = weak.lock()) self->receive(event);
        };
        m_client->connect(m_apiKey, m_model, m_voice, QString::fromLatin1(systemPrompt), {});
    }

    void finish(GeminiReadinessOutcome outcome) {
        if (m_outcome) return;
        m_outcome = outcome;
        m_client->disconnect();
        if (auto waiter = std::exchange(m_continuation, {})) {
            // Resumed from the event loop, never from inside the client's delivery.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
        }
    }

    Attempt(const Attempt&) = delete;
    Attempt& operator=(const Attempt&) = delete;

    // Awaiters are copied by the coroutine machinery, so the waiter only points here.
    struct Waiter {
        Attempt* attempt;
        bool await_ready() const noexcept { return attempt->m_outcome.has_value(); }
        void await_suspend(std::coroutine_handle<> waiter) { attempt->m_continuation = waiter; }
        GeminiReadinessOutcome await_resume() const {
            return attempt->m_outcome.value_or(GeminiReadinessOutcome::failed);
        }
    };
    Waiter outcome() { return Waiter{this}; }

private:
    void receive(const GeminiLiveEvent::Event& event) {
        if (m_outcome) return;
        if (std::holds_alternative<GeminiLiveEvent::SetupComplete>(event)) {
            if (m_sent) return;
            m_sent = true;
            if (!m_client->sendUserText(QString::fromLatin1(probeSentence))) finish(GeminiReadinessOutcome::failed);
        } else if (const auto* batch = std::get_if<GeminiLiveEvent::ServerContent>(&event)) {
            if (!m_sent) return;
            if (batch->interrupted) return finish(GeminiReadinessOutcome::failed);
            m_transcript += batch->outputTranscript.value_or(QString());
            for (const QByteArray& chunk : batch->audio) m_hasAudio = m_hasAudio || !chunk.isEmpty();
            m_turnComplete = m_turnComplete || batch->turnComplete;
            if (m_turnComplete)
                finish(saysReady(m_transcript) && m_hasAudio ? GeminiReadinessOutcome::ready
                                                             : GeminiReadinessOutcome::noResponse);
        } else if (std::holds_alternative<GeminiLiveEvent::ToolCall>(event)) {
            finish(GeminiReadinessOutcome::failed);
        } else if (const auto* closed = std::get_if<GeminiLiveEvent::Closed>(&event)) {
            if (closed->error && closed->error->isClientError(429)) return finish(GeminiReadinessOutcome::quota);
            if (closed->error && (closed->error->code == 401 || closed->error->code == 403))
                return finish(GeminiReadinessOutcome::unauthorized);
            finish(GeminiReadinessOutcome::failed);
        }
    }

    std::shared_ptr<GeminiLiveClient> m_client;
    QString m_apiKey;
    QString m_model;
    QString m_voice;
    std::coroutine_handle<> m_continuation;
    std::optional<GeminiReadinessOutcome> m_outcome;
    bool m_sent = false;
    QString m_transcript;
    bool m_hasAudio = false;
    bool m_turnComplete = false;
};

QCoro::Task<std::optional<GeminiReadinessOutcome>> exchangeOnce(Exchange exchange, QString apiKey, QString model,
                                                                QString voice, std::stop_token stop) {
    auto running = exchange(apiKey, model, voice, stop);
    const GeminiReadinessOutcome outcome = co_await running;
    co_return outcome;
}

}  // namespace

bool saysReady(const QString& transcript) {
    QStringList words;
    QString word;
    for (const QChar c : transcript.toLower()) {
        if (c.isLetter()) {
            word += c;
        } else if (!word.isEmpty()) {
            words.append(std::exchange(word, {}));
        }
    }
    if (!word.isEmpty()) words.append(word);
    return words == QStringList{QStringLiteral("ready")};
}

QCoro::Task<GeminiReadinessOutcome> assess(Clock& clock, QString apiKey, QString model, QString voice, double timeout,
                                           GeminiReadinessCache& cache, Exchange exchange, std::stop_token stop) {
    if (stop.stop_requested()) co_return GeminiReadinessOutcome::failed;
    if (const auto receipt = cache.result(apiKey, model, voice)) co_return *receipt;
    auto racing = AsyncDeadline::value(
        clock, timeout,
        [exchange, apiKey, model, voice](std::stop_token operationStop) {
            return exchangeOnce(exchange, apiKey, model, voice, operationStop);
        },
        stop);
    const std::optional<GeminiReadinessOutcome> answered = co_await racing;
    if (stop.stop_requested()) co_return GeminiReadinessOutcome::failed;
    const GeminiReadinessOutcome outcome = answered.value_or(GeminiReadinessOutcome::noResponse);
    if (outcome == GeminiReadinessOutcome::ready || outcome == GeminiReadinessOutcome::noResponse)
        cache.record(outcome, apiKey, model, voice);
    co_return outcome;
}

QCoro::Task<GeminiReadinessOutcome> liveAssessment(Clock& clock, GenerativeLanguageEndpoint endpoint, QString apiKey,
                                                   QString model, QString voice,
                                                   GeminiLiveClient::SocketFactory socketFactory,
                                                   std::stop_token stop) {
    auto attempt = std::make_shared<Attempt>(clock, endpoint, std::move(socketFactory), apiKey, model, voice);
    if (stop.stop_requested()) co_return GeminiReadinessOutcome::failed;
    std::weak_ptr<Attempt> weak = attempt;
    std::stop_callback onStop(stop, [weak] {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak] {
                if (const auto self = weak.lock()) self->finish(GeminiReadinessOutcome::failed);
            },
            Qt::QueuedConnection);
    });
    attempt->start();
    co_return co_await attempt->outcome();
}

}  // namespace qm::GeminiReadinessProbe
