#include "Voice/Live/GeminiLiveClient.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStringDecoder>
#include <QUrlQuery>

#include "Cognition/GenerativeLanguage/JsonNumbers.h"
#include "Core/Execution/EffectCancellationToken.h"
#include "Core/Execution/WorkerThread.h"
#include "Foundation/Runtime/Clock.h"
#include "Foundation/Runtime/Logging.h"
#include "Voice/Live/GeminiModels.h"
#include "Voice/Live/WebSocketGeminiLiveSocket.h"

QM_LOGGING_CATEGORY(lcGeminiLive, "gemini-live")

namespace qm {
namespace {

using namespace std::chrono_literals;

constexpr auto kSetupTimeout = 15s;
const QString kDomain = QString::fromLatin1(GeminiLiveError::clientDomain);

void onMainThread(std::function<void()> work) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

QString bareModel(QString model) { return model.remove(QStringLiteral("models/")); }

bool flag(const QJsonObject& object, const char* key) {
    return JsonNumbers::boolean(object.value(QLatin1String(key))).value_or(false);
}

// The message as a JSON object; none when it is not one (such messages are skipped).
std::optional<QJsonObject> serverFrame(const QByteArray& data) {
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    return document.object();
}

std::optional<QString> transcript(const QJsonObject& content, const char* key) {
    const QJsonValue text = content.value(QLatin1String(key)).toObject().value(QLatin1String("text"));
    if (!text.isString() || text.toString().isEmpty()) return std::nullopt;
    return text.toString();
}

GeminiLiveEvent::ServerContent serverContent(const QJsonObject& content) {
    GeminiLiveEvent::ServerContent batch;
    batch.interrupted = flag(content, "interrupted");
    batch.generationComplete = flag(content, "generationComplete");
    batch.inputTranscript = transcript(content, "inputTranscription");
    batch.outputTranscript = transcript(content, "outputTranscription");
    const QJsonValue parts = content.value(QLatin1String("modelTurn")).toObject().value(QLatin1String("parts"));
    for (const QJsonValue& part : parts.toArray()) {
        const QJsonValue data =
            part.toObject().value(QLatin1String("inlineData")).toObject().value(QLatin1String("data"));
        if (!data.isString()) continue;
        auto decoded =
            QByteArray::fromBase64Encoding(data.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (decoded) batch.audio.append(*decoded);
    }
    batch.turnComplete = flag(content, "turnComplete");
    return batch;
}

void tally(const QJsonValue& details, qint64& text, qint64& audio, qint64& image) {
    for (const QJsonValue& entry : details.toArray()) {
        const QJsonObject object = entry.toObject();
        const qint64 count =
            JsonNumbers::integer(object.value(QLatin1String("tokenCount")), 0, std::numeric_limits<qint32>::max())
                .value_or(0);
        const QJsonValue modality = object.value(QLatin1String("modality"));
        const QString kind = modality.isString() ? modality.toString().toUpper() : QString();
        qint64& total = kind == QLatin1String("AUDIO")                                       ? audio
                        : (kind == QLatin1String("IMAGE") || kind == QLatin1String("VIDEO")) ? image
                                                                                             : text;
        // Sums stay far below overflow: each count is at most 2^31 and a report has few entries.
        total += count;
    }
}

}  // namespace

std::shared_ptr<GeminiLiveClient> GeminiLiveClient::create(Clock& clock, GenerativeLanguageEndpoint endpoint,
                                                           SocketFactory socketFactory) {
    return std::shared_ptr<GeminiLiveClient>(
        new GeminiLiveClient(clock, std::move(endpoint), std::move(socketFactory)));
}

GeminiLiveClient::GeminiLiveClient(Clock& clock, GenerativeLanguageEndpoint endpoint, SocketFactory socketFactory)
    : m_clock(clock), m_endpoint(std::move(endpoint)), m_socketFactory(std::move(socketFactory)) {}

GeminiLiveClient::~GeminiLiveClient() {
    if (m_task) m_task->cancel(1000, std::nullopt);
}

QString GeminiLiveClient::modelPath(const QString& model) {
    return model.startsWith(QLatin1String("models/")) ? model : QStringLiteral("models/") + model;
}

QJsonObject GeminiLiveClient::setupFrame(const QString& model, const QString& voiceName, const QString& systemPrompt,
                                         const QList<QJsonObject>& functionDeclarations,
                                         const std::optional<QString>& resumptionHandle) {
    const QString path = modelPath(model);
    const QJsonObject speechConfig{
        {QStringLiteral("voiceConfig"),
         QJsonObject{{QStringLiteral("prebuiltVoiceConfig"), QJsonObject{{QStringLiteral("voiceName"), voiceName}}}}}};
    const QJsonObject generationConfig{
        {QStringLiteral("responseModalities"), QJsonArray{QStringLiteral("AUDIO")}},
        {QStringLiteral("temperature"), GeminiModels::liveModel(path).value_or(GeminiModels::LiveModel{}).temperature},
        {QStringLiteral("speechConfig"), speechConfig}};
    QJsonArray tools;
    if (!functionDeclarations.isEmpty()) {
        QJsonArray declarations;
        for (const QJsonObject& declaration : functionDeclarations) declarations.append(declaration);
        tools.append(QJsonObject{{QStringLiteral("functionDeclarations"), declarations}});
    }
    const QJsonObject detection{{QStringLiteral("disabled"), false},
                                {QStringLiteral("startOfSpeechSensitivity"), QStringLiteral("START_SENSITIVITY_HIGH")},
                                {QStringLiteral("endOfSpeechSensitivity"), QStringLiteral("END_SENSITIVITY_HIGH")},
                                {QStringLiteral("silenceDurationMs"), 250}};
    QJsonObject resumption;
    if (resumptionHandle) resumption.insert(QStringLiteral("handle"), *resumptionHandle);
    const QJsonObject setup{
        {QStringLiteral("model"), path},
        {QStringLiteral("generationConfig"), generationConfig},
        {QStringLiteral("systemInstruction"),
         QJsonObject{{QStringLiteral("parts"), QJsonArray{QJsonObject{{QStringLiteral("text"), systemPrompt}}}}}},
        {QStringLiteral("tools"), tools},
        {QStringLiteral("inputAudioTranscription"), QJsonObject{}},
        {QStringLiteral("outputAudioTranscription"), QJsonObject{}},
        {QStringLiteral("realtimeInputConfig"),
         QJsonObject{{QStringLiteral("activityHandling"), QStringLiteral("START_OF_ACTIVITY_INTERRUPTS")},
                     {QStringLiteral("automaticActivityDetection"), detection}}},
        {QStringLiteral("contextWindowCompression"), QJsonObject{{QStringLiteral("slidingWindow"), QJsonObject{}}}},
        {QStringLiteral("sessionResumption"), resumption}};
    return QJsonObject{{QStringLiteral("setup"), setup}};
}

void GeminiLiveClient::connect(const QString& apiKey, const QString& model, const QString& voiceName,
                               const QString& systemPrompt, const QList<QJsonObject>& functionDeclarations) {
    qint64 generation = 0;
    std::shared_ptr<GeminiLiveSocket> previous;
    std::optional<QString> handle;
    {
        std::lock_guard guard(m_lock);
        generation = ++m_generation;
        m_connectedModel = model;
        previous = std::exchange(m_task, nullptr);
        m_setupReadyGeneration.reset();
        handle = m_resumptionHandle;
        m_inputTranscriptBudget.endTurn();
        m_outputTranscriptBudget.endTurn();
    }
    if (previous) previous->cancel(1000, std::nullopt);

    const std::optional<QUrl> url = m_endpoint.liveSocket(apiKey);
    {
        QStringList spellings{apiKey, apiKey.trimmed(), QString::fromLatin1(QUrl::toPercentEncoding(apiKey))};
        if (url) spellings.append(QUrlQuery(*url).queryItemValue(QStringLiteral("key"), QUrl::FullyEncoded));
        spellings.removeAll(QString());
        spellings.removeDuplicates();
        // Longest first, so a spelling that contains another goes whole.
        std::sort(spellings.begin(), spellings.end(),
                  [](const QString& a, const QString& b) { return a.size() > b.size(); });
        std::lock_guard guard(m_lock);
        m_keySpellings = std::move(spellings);
    }
    if (!url) {
        emitEvent(GeminiLiveEvent::Closed{GeminiLiveError{QStringLiteral("Quillmere"), -1,
                                                          QStringLiteral("Bad Gemini endpoint URL")}},
                  generation);
        return;
    }
    std::shared_ptr<GeminiLiveSocket> socket =
        m_socketFactory ? m_socketFactory(*url) : std::make_shared<WebSocketGeminiLiveSocket>(*url);
    {
        std::lock_guard guard(m_lock);
        // A socket made for a generation that was meanwhile replaced never carries frames.
        if (m_generation == generation) m_task = socket;
    }
    socket->resume();
    receiveLoop(socket, generation);

    const QJsonObject setup = setupFrame(model, voiceName, systemPrompt, functionDeclarations, handle);
    if (sendJSON(setup, generation, nullptr, false)) {
        scheduleSetupTimeout(generation);
    } else {
        handleClosure(generation,
                      GeminiLiveError{kDomain, -2, QStringLiteral("The Live setup frame could not be queued.")});
    }
}

void GeminiLiveClient::disconnect() {
    std::shared_ptr<GeminiLiveSocket> previous;
    {
        std::lock_guard guard(m_lock);
        ++m_generation;
        previous = std::exchange(m_task, nullptr);
        m_setupReadyGeneration.reset();
    }
    if (previous) previous->cancel(1000, std::nullopt);
}

bool GeminiLiveClient::sendJSON(const QJsonObject& frame, std::optional<qint64> generation,
                                const std::shared_ptr<EffectCancellationToken>& cancellationToken,
                                bool requiresSetupReady) {
    if (cancellationToken && cancellationToken->isCancelled()) return false;
    const QByteArray bytes = QJsonDocument(frame).toJson(QJsonDocument::Compact);
    if (bytes.isEmpty()) return false;
    qint64 current = 0;
    {
        std::lock_guard guard(m_lock);
        current = m_generation;
        if (generation && *generation != current) return false;
        if (!m_task) return false;
        if (requiresSetupReady && m_setupReadyGeneration != current) return false;
    }
    std::weak_ptr<GeminiLiveClient> weak = weak_from_this();
    onMainThread([weak, current, bytes, cancellationToken] {
        const auto self = weak.lock();
        if (!self) return;
        std::shared_ptr<GeminiLiveSocket> socket;
        {
            std::lock_guard guard(self->m_lock);
            if (self->m_generation != current) return;
            socket = self->m_task;
        }
        if (!socket) return;
        auto completion = [weak, current](std::optional<GeminiLiveError> error) {
            if (!error) return;
            if (const auto owner = weak.lock()) owner->handleClosure(current, std::move(error));
        };
        auto start = [&] { socket->send(bytes, completion); };
        // A token cancelled by now drops the frame; the count covers only the start of the send.
        if (cancellationToken)
            cancellationToken->performIfActive(start);
        else
            start();
    });
    return true;
}

bool GeminiLiveClient::sendUserText(const QString& text) {
    QString model;
    qint64 generation = 0;
    {
        std::lock_guard guard(m_lock);
        model = bareModel(m_connectedModel);
        generation = m_generation;
    }
    const bool realtime = GeminiModels::liveModel(model).value_or(GeminiModels::LiveModel{}).takesRealtimeText;
    const QJsonObject frame =
        realtime
            ? QJsonObject{{QStringLiteral("realtimeInput"), QJsonObject{{QStringLiteral("text"), text}}}}
            : QJsonObject{
                  {QStringLiteral("clientContent"),
                   QJsonObject{{QStringLiteral("turns"),
                                QJsonArray{QJsonObject{{QStringLiteral("role"), QStringLiteral("user")},
                                                       {QStringLiteral("parts"),
                                                        QJsonArray{QJsonObject{{QStringLiteral("text"), text}}}}}}},
                               {QStringLiteral("turnComplete"), true}}}};
    const bool queued = sendJSON(frame, generation, nullptr, true);
    if (queued)
        qCInfo(lcGeminiLive, "user turn queued generation=%lld realtime=%d chars=%lld", generation, realtime ? 1 : 0,
               qint64(text.size()));
    return queued;
}

bool GeminiLiveClient::sendToolResponses(const QList<ToolResponse>& responses,
                                         const std::shared_ptr<EffectCancellationToken>& cancellationToken,
                                         qint64 expectedGeneration) {
    QJsonArray functionResponses;
    for (const ToolResponse& response : responses) {
        QJsonObject entry{{QStringLiteral("name"), response.name}, {QStringLiteral("response"), response.result}};
        if (response.id) entry.insert(QStringLiteral("id"), *response.id);
        functionResponses.append(entry);
    }
    const QJsonObject frame{
        {QStringLiteral("toolResponse"), QJsonObject{{QStringLiteral("functionResponses"), functionResponses}}}};
    return sendJSON(frame, expectedGeneration, cancellationToken, true);
}

void GeminiLiveClient::sendAudioStreamEnd() {
    sendJSON(QJsonObject{{QStringLiteral("realtimeInput"), QJsonObject{{QStringLiteral("audioStreamEnd"), true}}}},
             std::nullopt, nullptr, true);
}

bool GeminiLiveClient::sendRealtimeAudio(const QByteArray& pcm16kHz) {
    const QJsonObject audio{{QStringLiteral("data"), QString::fromLatin1(pcm16kHz.toBase64())},
                            {QStringLiteral("mimeType"), QStringLiteral("audio/pcm;rate=16000")}};
    return sendJSON(QJsonObject{{QStringLiteral("realtimeInput"), QJsonObject{{QStringLiteral("audio"), audio}}}},
                    std::nullopt, nullptr, true);
}

bool GeminiLiveClient::sendRealtimeVideo(const QByteArray& jpeg, std::optional<qint64> generation,
                                         const std::shared_ptr<EffectCancellationToken>& cancellationToken) {
    const QJsonObject video{{QStringLiteral("data"), QString::fromLatin1(jpeg.toBase64())},
                            {QStringLiteral("mimeType"), QStringLiteral("image/jpeg")}};
    return sendJSON(QJsonObject{{QStringLiteral("realtimeInput"), QJsonObject{{QStringLiteral("video"), video}}}},
                    generation, cancellationToken, true);
}

qint64 GeminiLiveClient::currentConnectionGeneration() const {
    std::lock_guard guard(m_lock);
    return m_generation;
}

bool GeminiLiveClient::isCurrentConnectionGeneration(qint64 generation) const {
    std::lock_guard guard(m_lock);
    return generation == m_generation && m_task && m_setupReadyGeneration == generation;
}

bool GeminiLiveClient::isSetupReady() const {
    std::lock_guard guard(m_lock);
    return m_task && m_setupReadyGeneration == m_generation;
}

void GeminiLiveClient::clearSessionResumption() {
    std::lock_guard guard(m_lock);
    m_resumptionHandle.reset();
}

void GeminiLiveClient::scheduleSetupTimeout(qint64 generation) {
    std::weak_ptr<GeminiLiveClient> weak = weak_from_this();
    m_clock.schedule(kSetupTimeout, [weak, generation] {
        const auto self = weak.lock();
        if (!self) return;
        {
            std::lock_guard guard(self->m_lock);
            if (self->m_generation != generation || !self->m_task) return;
            if (self->m_setupReadyGeneration == generation) return;
        }
        qCCritical(lcGeminiLive, "setup timed out generation=%lld", generation);
        self->handleClosure(generation,
                            GeminiLiveError{kDomain, -4, QStringLiteral("The Live session did not finish starting.")});
    });
}

bool GeminiLiveClient::isCurrent(qint64 generation, const std::shared_ptr<GeminiLiveSocket>& socket) const {
    std::lock_guard guard(m_lock);
    return m_generation == generation && m_task == socket;
}

void GeminiLiveClient::receiveLoop(const std::shared_ptr<GeminiLiveSocket>& socket, qint64 generation) {
    std::weak_ptr<GeminiLiveClient> weak = weak_from_this();
    std::weak_ptr<GeminiLiveSocket> weakSocket = socket;
    socket->receive([weak, weakSocket, generation](GeminiLiveSocket::Received received) {
        const auto self = weak.lock();
        const auto armed = weakSocket.lock();
        if (!self || !armed || !self->isCurrent(generation, armed)) return;
        if (auto* failure = std::get_if<std::optional<GeminiLiveError>>(&received)) {
            self->handleClosure(generation, std::move(*failure));
            return;
        }
        QByteArray data = std::move(std::get<GeminiLiveSocket::Message>(received).data);
        if (data.size() >= offMainThreadParseBytes) {
            parseOffMainThread(weak, weakSocket, generation, std::move(data));
            return;
        }
        if (const std::optional<QJsonObject> frame = serverFrame(data)) self->handleServerFrame(*frame, generation);
        self->receiveLoop(armed, generation);
    });
}

QCoro::Task<void> GeminiLiveClient::parseOffMainThread(std::weak_ptr<GeminiLiveClient> weak,
                                                       std::weak_ptr<GeminiLiveSocket> weakSocket, qint64 generation,
                                                       QByteArray data) {
    auto parsing =
        WorkerThread::run<std::optional<QJsonObject>>([data = std::move(data)] { return serverFrame(data); });
    const std::optional<QJsonObject> frame = co_await parsing;
    const auto self = weak.lock();
    const auto armed = weakSocket.lock();
    if (!self || !armed || !self->isCurrent(generation, armed)) co_return;
    if (frame) self->handleServerFrame(*frame, generation);
    self->receiveLoop(armed, generation);
}

QString GeminiLiveClient::withoutKey(QString text) const {
    QStringList spellings;
    {
        std::lock_guard guard(m_lock);
        spellings = m_keySpellings;
    }
    for (const QString& spelling : spellings) text.replace(spelling, QStringLiteral("<redacted>"));
    return text;
}

void GeminiLiveClient::handleServerFrame(const QJsonObject& frame, qint64 generation) {
    if (const QJsonValue error = frame.value(QLatin1String("error")); error.isObject()) {
        const QJsonObject object = error.toObject();
        const qint64 code = JsonNumbers::integer(object.value(QLatin1String("code")),
                                                 std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max())
                                .value_or(-3);
        // The service may quote the request back; the type promises no description carries the key.
        QString message = withoutKey(object.value(QLatin1String("message")).toString()).trimmed();
        if (message.isEmpty()) message = QStringLiteral("The Live service rejected the session or turn.");
        qCCritical(lcGeminiLive, "provider error generation=%lld code=%lld", generation, code);
        GeminiLiveError failure =
            (code == 429 || reasonIndicatesQuota(message)) ? quotaFailure() : GeminiLiveError{kDomain, code, message};
        handleClosure(generation, std::move(failure));
        return;
    }
    if (frame.contains(QLatin1String("setupComplete"))) {
        {
            std::lock_guard guard(m_lock);
            if (m_generation == generation && m_task) m_setupReadyGeneration = generation;
        }
        qCInfo(lcGeminiLive, "setup ready generation=%lld", generation);
        emitEvent(GeminiLiveEvent::SetupComplete{}, generation);
    }
    if (const QJsonValue update = frame.value(QLatin1String("sessionResumptionUpdate")); update.isObject()) {
        const QJsonObject object = update.toObject();
        const QJsonValue handle = object.value(QLatin1String("newHandle"));
        if (JsonNumbers::boolean(object.value(QLatin1String("resumable"))) == true && handle.isString() &&
            !handle.toString().isEmpty()) {
            std::lock_guard guard(m_lock);
            if (m_generation == generation && m_task) m_resumptionHandle = handle.toString();
        }
    }
    if (const QJsonValue usage = frame.value(QLatin1String("usageMetadata")); usage.isObject()) {
        const QJsonObject object = usage.toObject();
        const std::optional<qint64> total = JsonNumbers::integer(object.value(QLatin1String("totalTokenCount")), 0,
                                                                 std::numeric_limits<qint64>::max() / 2);
        LiveTokenUsage counts;
        qint64 responseImage = 0;
        tally(object.value(QLatin1String("promptTokensDetails")), counts.promptText, counts.promptAudio,
              counts.promptImage);
        tally(object.value(QLatin1String("responseTokensDetails")), counts.responseText, counts.responseAudio,
              responseImage);
        if (total) {
            counts.totalTokens = *total;
            emitEvent(GeminiLiveEvent::Usage{counts}, generation);
        }
    }
    if (const QJsonValue content = frame.value(QLatin1String("serverContent")); content.isObject()) {
        GeminiLiveEvent::ServerContent batch = serverContent(content.toObject());
        boundTranscripts(batch, generation);
        emitEvent(std::move(batch), generation);
    }
    if (const QJsonValue toolCall = frame.value(QLatin1String("toolCall")); toolCall.isObject()) {
        const QJsonValue calls = toolCall.toObject().value(QLatin1String("functionCalls"));
        GeminiLiveEvent::ToolCall event{{}, generation};
        for (const QJsonValue& entry : calls.toArray()) {
            const QJsonObject call = entry.toObject();
            const QJsonValue name = call.value(QLatin1String("name"));
            if (!name.isString()) continue;
            const QJsonValue id = call.value(QLatin1String("id"));
            event.calls.append({id.isString() ? std::optional(id.toString()) : std::nullopt, name.toString(),
                                call.value(QLatin1String("args")).toObject()});
        }
        if (!event.calls.isEmpty()) emitEvent(std::move(event), generation);
    }
    if (const QJsonValue cancellation = frame.value(QLatin1String("toolCallCancellation")); cancellation.isObject()) {
        const QJsonValue ids = cancellation.toObject().value(QLatin1String("ids"));
        if (ids.isArray()) {
            GeminiLiveEvent::ToolCallCancellation event;
            bool allStrings = true;
            for (const QJsonValue& id : ids.toArray()) {
                allStrings = allStrings && id.isString();
                event.ids.append(id.toString());
            }
            if (allStrings) emitEvent(std::move(event), generation);
        }
    }
    if (frame.contains(QLatin1String("goAway"))) emitEvent(GeminiLiveEvent::GoAway{}, generation);
}

void GeminiLiveClient::boundTranscripts(GeminiLiveEvent::ServerContent& batch, qint64 generation) {
    TranscriptBudget::Kept input;
    TranscriptBudget::Kept output;
    {
        std::lock_guard guard(m_lock);
        if (batch.inputTranscript) input = m_inputTranscriptBudget.take(*batch.inputTranscript);
        if (batch.outputTranscript) output = m_outputTranscriptBudget.take(*batch.outputTranscript);
        if (batch.turnComplete) {
            m_inputTranscriptBudget.endTurn();
            m_outputTranscriptBudget.endTurn();
        }
    }
    const auto bound = [generation](std::optional<QString>& transcript, TranscriptBudget::Kept& kept,
                                    const char* speaker) {
        if (!transcript) return;
        transcript = std::move(kept.text);
        if (kept.firstCut)
            qCWarning(lcGeminiLive,
                      "transcript cut generation=%lld speaker=%s max_chars=%lld dropped_chars=%lld"
                      " (later fragments of the turn are dropped)",
                      generation, speaker, qint64(TranscriptBudget::maximumTurnCharacters), qint64(kept.dropped));
    };
    bound(batch.inputTranscript, input, "user");
    bound(batch.outputTranscript, output, "model");
}

void GeminiLiveClient::emitEvent(GeminiLiveEvent::Event event, std::optional<qint64> expectedGeneration) {
    std::weak_ptr<GeminiLiveClient> weak = weak_from_this();
    onMainThread([weak, event = std::move(event), expectedGeneration] {
        const auto self = weak.lock();
        if (!self) return;
        if (expectedGeneration && *expectedGeneration != self->currentConnectionGeneration()) return;
        if (self->onEvent) self->onEvent(event);
    });
}

void GeminiLiveClient::handleClosure(qint64 generation, std::optional<GeminiLiveError> error) {
    std::shared_ptr<GeminiLiveSocket> socket;
    {
        std::lock_guard guard(m_lock);
        if (m_generation != generation || !m_task) return;
        socket = m_task;
    }
    const int closeCode = socket->closeCode();
    std::optional<QString> reason;
    if (const std::optional<QByteArray> bytes = socket->closeReason(); bytes && !bytes->isEmpty()) {
        QStringDecoder decoder(QStringDecoder::Utf8);
        const QString text = decoder.decode(*bytes);
        if (!decoder.hasError()) reason = text;
    }
    std::optional<GeminiLiveError> reported;
    if (error && error->isClientError(429))
        reported = std::move(error);
    else if (reason && reasonIndicatesQuota(*reason))
        reported = quotaFailure();
    else
        reported = std::move(error);

    qint64 next = 0;
    {
        std::lock_guard guard(m_lock);
        if (m_generation != generation || m_task != socket) return;
        m_task.reset();
        m_setupReadyGeneration.reset();
        next = ++m_generation;
    }
    const QString reasonClass = closeReasonClass(reason.value_or(QString()));
    qCCritical(lcGeminiLive, "socket closed generation=%lld close_code=%d quota=%d reason_class=%s", generation,
               closeCode, reported && reported->isClientError(429) ? 1 : 0, qPrintable(reasonClass));
    socket->cancel(1001, std::nullopt);
    emitEvent(GeminiLiveEvent::Closed{std::move(reported)}, next);
}

bool GeminiLiveClient::reasonIndicatesQuota(const QString& reason) {
    const QString lower = reason.toLower();
    return lower.contains(QLatin1String("quota")) || lower.contains(QLatin1String("resource_exhausted")) ||
           lower.contains(QLatin1String("rate limit")) || lower.contains(QLatin1String("too many requests"));
}

GeminiLiveError GeminiLiveClient::quotaFailure() {
    return {kDomain, 429,
            QStringLiteral("Gemini Live quota is exhausted. Check your Google API billing and limits, then retry.")};
}

QString GeminiLiveClient::closeReasonClass(const QString& reason) {
    const QString lower = reason.toLower();
    auto any = [&lower](std::initializer_list<const char*> words) {
        for (const char* word : words)
            if (lower.contains(QLatin1String(word))) return true;
        return false;
    };
    if (lower.isEmpty()) return QStringLiteral("none");
    if (any({"quota", "exhausted", "rate limit"})) return QStringLiteral("quota");
    if (any({"internal"})) return QStringLiteral("internal");
    if (any({"invalid", "argument", "not supported"})) return QStringLiteral("invalid_request");
    if (any({"deadline", "timeout", "timed out"})) return QStringLiteral("deadline");
    if (any({"unavailable", "overloaded"})) return QStringLiteral("unavailable");
    if (any({"permission", "api key", "unauth"})) return QStringLiteral("auth");
    return QStringLiteral("other");
}

}  // namespace qm
