#include "Voice/Live/LocalReceiptSpeechRenderer.h"

#include <QPointer>

#include "Foundation/Runtime/Logging.h"
#include "Voice/Live/GeminiLiveClient.h"
#include "Voice/Live/ReceiptLanguageCatalog.h"

QM_LOGGING_CATEGORY(lcReceiptSpeech, "receipt-speech")

namespace qm {

namespace {

constexpr int kReceiptEagerPhrases = 4;

}  // namespace

LocalReceiptSpeechRenderer::LocalReceiptSpeechRenderer(std::shared_ptr<GeminiLiveClient> client, Clock& clock,
                                                       QObject* parent)
    : QObject(parent), m_client(std::move(client)), m_clock(clock) {
    m_client->onEvent = [self = QPointer(this)](const GeminiLiveEvent::Event& event) {
        if (self) self->receive(event);
    };
}

LocalReceiptSpeechRenderer::~LocalReceiptSpeechRenderer() {
    if (m_timeout) m_clock.cancel(*m_timeout);
    if (m_warmTimer) m_clock.cancel(*m_warmTimer);
    m_client->onEvent = {};
    m_client->disconnect();
}

bool LocalReceiptSpeechRenderer::sessionReady() const { return m_client->isSetupReady(); }

double LocalReceiptSpeechRenderer::nowSeconds() const {
    return std::chrono::duration<double>(m_clock.uptime()).count();
}

void LocalReceiptSpeechRenderer::connectIfNeeded() {
    if (m_client->isSetupReady() || m_connecting || !m_configuration) return;
    m_connecting = true;
    m_client->clearSessionResumption();
    m_client->connect(m_configuration->apiKey, m_configuration->model, m_configuration->voice,
                      QString::fromLatin1(systemPrompt), {});
}

void LocalReceiptSpeechRenderer::sendIfReady() {
    if (!m_requestID || m_sent || !m_client->isSetupReady()) return;
    m_sent = m_client->sendUserText(QStringLiteral("Say exactly: ") + m_text);
    if (!m_sent) finish(false);
}

bool LocalReceiptSpeechRenderer::deliverCached(const QString& text,
                                               const std::function<void(const QByteArray&)>& onChunk,
                                               const std::function<void(bool)>& completion) {
    if (!m_configuration || text.isEmpty()) return false;
    const std::optional<QByteArray> audio = m_cache.audio(text);
    if (!audio) return false;
    // A warm-up in progress runs on; anything else gives way to the cached answer.
    if (!m_renderingWarmPhrase) cancel();
    if (onChunk) onChunk(*audio);
    if (completion) completion(true);
    startNextWarmPhrase();
    return true;
}

void LocalReceiptSpeechRenderer::render(const QString& requested, std::function<void(const QByteArray&)> onChunk,
                                        std::function<void(bool)> completion) {
    const QString text = requested.trimmed();
    if (deliverCached(text, onChunk, completion)) return;
    if (m_renderingWarmPhrase && m_requestID) {
        if (!text.isEmpty() && text == m_text) {
            // The caller takes the warm-up over: the running request now reports to it.
            m_renderingWarmPhrase = false;
            m_onChunk = std::move(onChunk);
            m_completion = std::move(completion);
            return;
        }
        const QString warming = m_text;
        cancel();
        if (!warming.isEmpty()) m_warmQueue.prepend(warming);
    } else {
        cancel();
    }
    if (!m_configuration || text.isEmpty()) {
        if (completion) completion(false);
        return;
    }
    if (deliverCached(text, onChunk, completion)) return;
    m_text = text;
    m_onChunk = std::move(onChunk);
    m_completion = std::move(completion);
    const QUuid id = QUuid::createUuid();
    m_requestID = id;
    m_timeout = m_clock.schedule(requestTimeout, [self = QPointer(this), id] {
        if (!self || self->m_requestID != id) return;
        self->m_timeout.reset();
        self->finish(false);
    });
    connectIfNeeded();
    sendIfReady();
}

void LocalReceiptSpeechRenderer::receive(const GeminiLiveEvent::Event& event) {
    std::visit(
        [this](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, GeminiLiveEvent::SetupComplete>) {
                m_connecting = false;
                sendIfReady();
                startNextWarmPhrase();
            } else if constexpr (std::is_same_v<T, GeminiLiveEvent::Closed> ||
                                 std::is_same_v<T, GeminiLiveEvent::GoAway>) {
                m_connecting = false;
                if (m_requestID) finish(false);
            } else if constexpr (std::is_same_v<T, GeminiLiveEvent::ToolCall>) {
                finish(false);
            } else if constexpr (std::is_same_v<T, GeminiLiveEvent::ServerContent>) {
                receiveContent(value);
            }
        },
        event);
}

void LocalReceiptSpeechRenderer::receiveContent(const GeminiLiveEvent::ServerContent& batch) {
    if (!m_requestID || !m_sent) return;
    if (batch.interrupted) {
        finish(false);
        return;
    }
    if (batch.outputTranscript) m_transcript += *batch.outputTranscript;
    for (const QByteArray& chunk : batch.audio) {
        if (m_pcm.size() + chunk.size() > ReceiptAudioCache::maximumEntryBytes) {
            finish(false);
            return;
        }
        m_pcm += chunk;
    }
    if (batch.turnComplete) finish(!m_pcm.isEmpty() && ReceiptAudioCache::transcriptMatches(m_text, m_transcript));
}

void LocalReceiptSpeechRenderer::finish(bool success) {
    if (!m_requestID) return;
    const char* result = success                  ? "verified"
                         : m_pcm.isEmpty()        ? "no_audio"
                         : m_transcript.isEmpty() ? "no_transcript"
                                                  : "transcript_mismatch";
    qCInfo(lcReceiptSpeech, "receipt completed result=%s audio_bytes=%lld transcript_chars=%lld", result,
           qlonglong(m_pcm.size()), qlonglong(m_transcript.size()));
    const QByteArray pcm = m_pcm;
    const QString text = m_text;
    const auto onChunk = std::move(m_onChunk);
    const auto completion = std::move(m_completion);
    cancel();
    m_connecting = false;
    if (success) {
        m_cache.insert(pcm, text);
        if (onChunk) onChunk(pcm);
    }
    if (completion) completion(success);
    connectIfNeeded();
}

void LocalReceiptSpeechRenderer::cancel() {
    const bool wasInProgress = m_requestID.has_value();
    m_requestID.reset();
    m_renderingWarmPhrase = false;
    m_onChunk = {};
    m_completion = {};
    if (m_timeout) m_clock.cancel(*m_timeout);
    m_timeout.reset();
    m_text.clear();
    m_transcript.clear();
    m_pcm.clear();
    m_sent = false;
    if (wasInProgress) {
        // The model's speech of the abandoned words ends with its session.
        m_connecting = false;
        m_client->disconnect();
        m_client->clearSessionResumption();
    }
}

void LocalReceiptSpeechRenderer::prewarm(const QStringList& phrases) {
    for (qsizetype position = 0; position < phrases.size(); ++position) {
        const QString& phrase = phrases.at(position);
        if (m_warmed.contains(phrase)) continue;
        m_warmed.insert(phrase);
        if (position < kReceiptEagerPhrases) m_eagerPhrases.insert(phrase);
        if (m_cache.audio(phrase)) continue;
        m_warmQueue.append(phrase);
    }
    startNextWarmPhrase();
}

void LocalReceiptSpeechRenderer::startNextWarmPhrase() {
    if (m_requestID || !m_client->isSetupReady() || m_warmQueue.isEmpty()) return;
    while (!m_warmQueue.isEmpty() && m_cache.audio(m_warmQueue.front())) m_warmQueue.removeFirst();
    if (m_warmQueue.isEmpty()) return;
    const QString phrase = m_warmQueue.front();
    const double now = nowSeconds();
    if (!m_eagerPhrases.contains(phrase) && m_nextWarmAllowedAt > now) {
        scheduleWarm(m_nextWarmAllowedAt - now);
        return;
    }
    m_warmQueue.removeFirst();
    m_nextWarmAllowedAt = now + warmSpacingSeconds;
    render(phrase, {}, {});
    m_renderingWarmPhrase = m_requestID.has_value();
}

void LocalReceiptSpeechRenderer::scheduleWarm(double seconds) {
    if (m_warmTimer) return;
    const auto delay = std::chrono::duration_cast<Nanoseconds>(std::chrono::duration<double>(std::max(seconds, 0.05)));
    m_warmTimer = m_clock.schedule(delay, [self = QPointer(this)] {
        if (!self) return;
        self->m_warmTimer.reset();
        self->startNextWarmPhrase();
    });
}

void LocalReceiptSpeechRenderer::beginUserRequest() {
    m_nextWarmAllowedAt = std::max(m_nextWarmAllowedAt, nowSeconds() + warmSpacingSeconds);
    if (!m_renderingWarmPhrase) cancel();
}

void LocalReceiptSpeechRenderer::clearWarmState() {
    m_cache = ReceiptAudioCache();
    m_warmQueue.clear();
    m_warmed.clear();
    m_eagerPhrases.clear();
    if (m_warmTimer) m_clock.cancel(*m_warmTimer);
    m_warmTimer.reset();
    m_nextWarmAllowedAt = -std::numeric_limits<double>::infinity();
}

void LocalReceiptSpeechRenderer::prepare(const Configuration& configuration) {
    if (m_configuration == configuration) {
        connectIfNeeded();
        prewarm(ReceiptLanguageCatalog::warmPhrases(QStringLiteral("en")));
        return;
    }
    cancel();
    m_client->disconnect();
    m_connecting = false;
    clearWarmState();
    m_configuration = configuration;
    connectIfNeeded();
    prewarm(ReceiptLanguageCatalog::warmPhrases(QStringLiteral("en")));
}

void LocalReceiptSpeechRenderer::reset() {
    cancel();
    m_client->disconnect();
    m_client->clearSessionResumption();
    clearWarmState();
    m_configuration.reset();
    m_connecting = false;
}

}  // namespace qm
