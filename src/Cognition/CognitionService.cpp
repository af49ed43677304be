#include "Cognition/CognitionService.h"

#include <chrono>
#include <cmath>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkRequest>
#include <QPointer>

#include "Cognition/CognitionResolution.h"
#include "Cognition/GenerativeLanguage/BoundedHttp.h"
#include "Cognition/GenerativeLanguage/JsonNumbers.h"
#include "Cognition/Models/CognitionModelPolicy.h"
#include "Cognition/OnDevice/OnDeviceCognition.h"
#include "Cognition/Questions/QuestionRequest.h"
#include "Core/Attention/CognitionRateLimitPolicy.h"
#include "Foundation/Runtime/Clock.h"
#include "Foundation/Runtime/Logging.h"

QM_LOGGING_CATEGORY(lcCognition, "cognition")

namespace qm {
namespace {

using namespace std::chrono_literals;

constexpr int kLowLevelOutputFloor = 1024;
constexpr double kUnavailableAfterGoneSeconds = 1800;
constexpr double kUnavailableAfterOverloadSeconds = 120;

const QStringList kFinishReasons = {QStringLiteral("STOP"),
                                    QStringLiteral("MAX_TOKENS"),
                                    QStringLiteral("SAFETY"),
                                    QStringLiteral("RECITATION"),
                                    QStringLiteral("OTHER"),
                                    QStringLiteral("MALFORMED_FUNCTION_CALL"),
                                    QStringLiteral("UNEXPECTED_TOOL_CALL"),
                                    QStringLiteral("LANGUAGE"),
                                    QStringLiteral("BLOCKLIST"),
                                    QStringLiteral("PROHIBITED_CONTENT"),
                                    QStringLiteral("SPII")};

int outputBudget(const QString& model, int budget) {
    return CognitionModelPolicy::thinkingMode(model) == CognitionModelPolicy::ThinkingMode::lowLevel
               ? std::max(budget, kLowLevelOutputFloor)
               : budget;
}

// What the outcome line says about a 200 answer, and the answer itself.
struct Decoded {
    std::optional<QJsonObject> answer;
    QString finish = QStringLiteral("missing");
    qint64 parts = 0;
    qint64 thoughtParts = 0;
    qint64 outputChars = 0;
    qint64 candidateTokens = -1;
    qint64 thoughtTokens = -1;
};

Decoded decode(const QByteArray& body) {
    Decoded decoded;
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject()) return decoded;
    const QJsonObject root = document.object();
    const QJsonObject usage = root.value(QLatin1String("usageMetadata")).toObject();
    constexpr qint64 kCountLimit = std::numeric_limits<qint32>::max();
    decoded.candidateTokens =
        JsonNumbers::integer(usage.value(QLatin1String("candidatesTokenCount")), 0, kCountLimit).value_or(-1);
    decoded.thoughtTokens =
        JsonNumbers::integer(usage.value(QLatin1String("thoughtsTokenCount")), 0, kCountLimit).value_or(-1);

    const QJsonValue candidates = root.value(QLatin1String("candidates"));
    if (!candidates.isArray() || candidates.toArray().isEmpty()) return decoded;
    for (const QJsonValue& c : candidates.toArray())
        if (!c.isObject()) return decoded;
    const QJsonObject first = candidates.toArray().first().toObject();
    const QJsonValue reason = first.value(QLatin1String("finishReason"));
    if (reason.isString())
        decoded.finish =
            kFinishReasons.contains(reason.toString()) ? reason.toString() : QStringLiteral("missing_or_other");
    const QJsonValue parts = first.value(QLatin1String("content")).toObject().value(QLatin1String("parts"));
    if (!first.value(QLatin1String("content")).isObject() || !parts.isArray()) return decoded;
    for (const QJsonValue& part : parts.toArray()) {
        if (!part.isObject()) return decoded;
        ++decoded.parts;
        if (JsonNumbers::boolean(part.toObject().value(QLatin1String("thought"))) == true) ++decoded.thoughtParts;
    }
    if (parts.toArray().isEmpty() || parts.toArray().first().toObject().isEmpty()) return decoded;
    const QJsonValue text = parts.toArray().first().toObject().value(QLatin1String("text"));
    if (!text.isString()) return decoded;
    decoded.outputChars = text.toString().size();
    const QJsonDocument answer = QJsonDocument::fromJson(text.toString().toUtf8());
    if (answer.isObject()) decoded.answer = answer.object();
    return decoded;
}

CognitionService::OnDeviceResponder systemResponder(Clock& clock) {
    Clock* clockPointer = &clock;
    return
        [clockPointer](QString prompt, QJsonObject schema, int maxOutputTokens, double timeout, std::stop_token stop) {
            return OnDeviceCognition::respond(*clockPointer, OnDeviceLanguageModel::system(), prompt, schema,
                                              maxOutputTokens, timeout, stop);
        };
}

}  // namespace

CognitionService::CognitionService(Clock& clock, GenerativeLanguageEndpoint endpoint, QObject* parent)
    : CognitionService(clock, std::move(endpoint), systemResponder(clock), parent) {}

CognitionService::CognitionService(Clock& clock, GenerativeLanguageEndpoint endpoint,
                                   OnDeviceResponder onDeviceResponder, QObject* parent)
    : QObject(parent),
      m_clock(clock),
      m_endpoint(std::move(endpoint)),
      m_onDeviceResponder(std::move(onDeviceResponder)) {}

CognitionService::~CognitionService() {
    if (m_textResolution) m_textResolution->stop.request_stop();
    if (m_visionResolution) m_visionResolution->stop.request_stop();
}

double CognitionService::uptimeSeconds() const { return std::chrono::duration<double>(m_clock.uptime()).count(); }

bool CognitionService::keyMatches(const QString& apiKey) const {
    return m_modelResolutionKey && !m_modelResolutionKey->isEmpty() && *m_modelResolutionKey == apiKey.trimmed();
}

QByteArray CognitionService::requestBody(const Question& question, const QString& model) {
    QJsonObject generationConfig{{QStringLiteral("temperature"), 0},
                                 {QStringLiteral("maxOutputTokens"), outputBudget(model, question.maxOutputTokens)},
                                 {QStringLiteral("responseMimeType"), QStringLiteral("application/json")},
                                 {QStringLiteral("responseSchema"), question.schema}};
    switch (CognitionModelPolicy::thinkingMode(model)) {
    case CognitionModelPolicy::ThinkingMode::minimalLevel:
        generationConfig.insert(QStringLiteral("thinkingConfig"),
                                QJsonObject{{QStringLiteral("thinkingLevel"), QStringLiteral("minimal")}});
        break;
    case CognitionModelPolicy::ThinkingMode::lowLevel:
        generationConfig.insert(QStringLiteral("thinkingConfig"),
                                QJsonObject{{QStringLiteral("thinkingLevel"), QStringLiteral("low")}});
        break;
    case CognitionModelPolicy::ThinkingMode::zeroBudget:
        generationConfig.insert(QStringLiteral("thinkingConfig"), QJsonObject{{QStringLiteral("thinkingBudget"), 0}});
        break;
    case CognitionModelPolicy::ThinkingMode::omitted: break;
    }
    // Written by hand around the images: base64 needs no escaping, and running the
    // serialiser over hundreds of kilobytes of it would cost more than the rest.
    QList<const QByteArray*> images;
    if (question.imageJPEG) images.append(&*question.imageJPEG);
    for (const QByteArray& image : question.imageJPEGs) images.append(&image);
    qsizetype imageBytes = 0;
    for (const QByteArray* image : images) imageBytes += (image->size() + 2) / 3 * 4 + 64;
    const QByteArray prompt = QJsonDocument(QJsonArray{question.prompt}).toJson(QJsonDocument::Compact);
    const QByteArray config = QJsonDocument(generationConfig).toJson(QJsonDocument::Compact);

    QByteArray body;
    body.reserve(imageBytes + prompt.size() + config.size() + 96);
    body += R"({"contents":[{"role":"user","parts":[)";
    for (const QByteArray* image : images) {
        body += R"({"inlineData":{"mimeType":"image/jpeg","data":")";
        body += image->toBase64();
        body += R"("}},)";
    }
    body += R"({"text":)";
    body += QByteArrayView(prompt).sliced(1, prompt.size() - 2);  // the string without the array's brackets
    body += R"(}]}],"generationConfig":)";
    body += config;
    body += '}';
    return body;
}

QCoro::Task<std::optional<QJsonObject>> CognitionService::generateJSON(Question question) {
    QPointer<CognitionService> self(this);
    const double start = uptimeSeconds();
    question.apiKey = question.apiKey.trimmed();
    const bool imageCall = question.isImageCall();
    QSet<QString> attempted;
    QString current = question.model;
    double remaining = question.timeout - (uptimeSeconds() - start);
    if (!(remaining > 0)) co_return std::nullopt;

    while (true) {
        if (question.stop.stop_requested() || !keyMatches(question.apiKey)) co_return std::nullopt;
        if (current == QLatin1String(onDeviceModel)) {
            if (imageCall || !m_onDeviceResponder) co_return std::nullopt;
            qCInfo(lcCognition, "cognition on-device fallback label=%s",
                   qPrintable(question.diagnosticLabel.value_or(QStringLiteral("unlabeled"))));
            auto responding = m_onDeviceResponder(question.prompt, question.schema, question.maxOutputTokens, remaining,
                                                  question.stop);
            co_return co_await responding;
        }
        attempted.insert(current);
        if (!providerBlock(question.apiKey, current)) {
            Question asked = question;
            asked.timeout = remaining;
            auto requesting = requestJSON(asked, current);
            std::optional<QJsonObject> answer = co_await requesting;
            if (answer) co_return answer;
            if (!self) co_return std::nullopt;
            // A failure that is not a quota block never moves to another model.
            if (!providerBlock(question.apiKey, current)) co_return std::nullopt;
        }
        if (question.pinnedModel) co_return std::nullopt;
        const std::optional<QString> next = nextUnblockedModel(current, imageCall, attempted);
        if (next) {
            qCInfo(lcCognition, "cognition quota fallback from=%s to=%s", qPrintable(current), qPrintable(*next));
            current = *next;
        } else {
            if (imageCall || !m_onDeviceResponder) co_return std::nullopt;
            current = QString::fromLatin1(onDeviceModel);
        }
        remaining = question.timeout - (uptimeSeconds() - start);
        if (!(remaining > 0)) co_return std::nullopt;
    }
}

CognitionService::Question CognitionService::questionFor(const QString& apiKey, const QString& model,
                                                         const QuestionRequest& request, std::stop_token stop) {
    Question question;
    question.apiKey = apiKey;
    question.model = model;
    question.prompt = request.prompt;
    question.schema = request.schema;
    question.maxOutputTokens = request.maxOutputTokens;
    question.timeout = request.timeout;
    question.diagnosticLabel = request.diagnosticLabel;
    question.stop = std::move(stop);
    return question;
}

QCoro::Task<CognitionService::Asked> CognitionService::askTextModel(QString apiKey, QuestionRequest request,
                                                                    std::stop_token stop) {
    QPointer<CognitionService> self(this);
    auto resolving = resolveTextModel(apiKey);
    const std::optional<QString> model = co_await resolving;
    if (!self || !model || stop.stop_requested()) co_return Asked{};
    auto asking = generateJSON(questionFor(apiKey, *model, request, stop));
    std::optional<QJsonObject> answer = co_await asking;
    if (!self) co_return Asked{};
    co_return Asked{*model, answer};
}

QCoro::Task<std::optional<QJsonObject>> CognitionService::requestJSON(Question question, QString model) {
    QPointer<CognitionService> self(this);
    const double start = uptimeSeconds();
    const QString key = question.apiKey.trimmed();
    if (question.stop.stop_requested() || !keyMatches(key) || providerBlock(key, model)) co_return std::nullopt;
    const std::uint64_t revision = m_quotaRevision;
    const std::optional<QUrl> url =
        m_endpoint.rest(QStringLiteral("v1beta/models/") + model + QStringLiteral(":generateContent"));
    // A model name that would change the address is refused.
    if (!url || url->path() != QStringLiteral("/v1beta/models/") + model + QStringLiteral(":generateContent"))
        co_return std::nullopt;
    QNetworkRequest request(*url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader(QByteArrayLiteral("x-goog-api-key"), key.toUtf8());
    const QByteArray body = requestBody(question, model);
    if (body.isEmpty()) co_return std::nullopt;
    const auto elapsedMs = [this, start] { return qint64(std::llround((uptimeSeconds() - start) * 1000)); };

    Clock& clock = m_clock;
    auto sending =
        BoundedHttp::perform(clock, request, BoundedHttp::Method::post, body, question.timeout, question.stop);
    std::optional<BoundedHttp::Response> response = co_await sending;
    if (!self) co_return std::nullopt;
    if (!response) {
        if (question.diagnosticLabel)
            qCInfo(lcCognition,
                   "cognition JSON label=%s outcome=request_failed_or_deadline cancelled=%d model=%s "
                   "prompt_chars=%lld elapsed_ms=%lld",
                   qPrintable(*question.diagnosticLabel), question.stop.stop_requested() ? 1 : 0, qPrintable(model),
                   qint64(question.prompt.size()), elapsedMs());
        co_return std::nullopt;
    }
    if (response->statusCode == 503 && !question.stop.stop_requested() &&
        question.timeout - (uptimeSeconds() - start) > 0.3) {
        auto pausing = clock.sleep(100ms, question.stop);
        const bool slept = co_await pausing;
        if (!self || !slept || question.stop.stop_requested()) co_return std::nullopt;
        const double left = question.timeout - (uptimeSeconds() - start);
        if (!(left > 0)) co_return std::nullopt;
        auto retrying = BoundedHttp::perform(clock, request, BoundedHttp::Method::post, body, left, question.stop);
        response = co_await retrying;
        if (!self || !response) co_return std::nullopt;
    }
    if (response->statusCode == 200) {
        const Decoded decoded = decode(response->data);
        if (question.diagnosticLabel)
            qCInfo(lcCognition,
                   "cognition JSON label=%s outcome=%s finish=%s parts=%lld thought_parts=%lld output_chars=%lld "
                   "candidate_tokens=%lld thought_tokens=%lld output_budget=%d model=%s prompt_chars=%lld "
                   "elapsed_ms=%lld",
                   qPrintable(*question.diagnosticLabel), decoded.answer ? "parsed" : "invalid_or_missing_json",
                   qPrintable(decoded.finish), decoded.parts, decoded.thoughtParts, decoded.outputChars,
                   decoded.candidateTokens, decoded.thoughtTokens, outputBudget(model, question.maxOutputTokens),
                   qPrintable(model), qint64(question.prompt.size()), elapsedMs());
        co_return decoded.answer;
    }
    recordHttpStatus(response->statusCode, model, response->data, response->retryAfter, key, revision);
    co_return std::nullopt;
}

void CognitionService::recordHttpStatus(int status, const QString& model, const QByteArray& data,
                                        const std::optional<QString>& retryAfter, const QString& trimmedKey,
                                        std::uint64_t revision) {
    if (keyMatches(trimmedKey)) {
        if (status == 429 && m_quotaRevision == revision) {
            const CognitionProviderBlock block =
                CognitionRateLimitPolicy::block(data, retryAfter, model, m_clock.now());
            m_providerBlocks[model] = block;
            qCInfo(lcCognition, "cognition provider limit model=%s kind=%s retry_at=%f", qPrintable(model),
                   qPrintable(rawValue(block.kind)), block.retryAt.toMSecsSinceEpoch() / 1000.0);
            publishLimitStatus();
        }
        const bool gone = status == 404 || status == 410;
        if ((gone || status == 503) && m_advertisedFullModels.contains(model)) {
            m_fullModelUnavailableUntil[model] =
                uptimeSeconds() + (gone ? kUnavailableAfterGoneSeconds : kUnavailableAfterOverloadSeconds);
            qCInfo(lcCognition, "cognition full model temporarily unavailable model=%s status=%d", qPrintable(model),
                   status);
        }
        if (gone && m_cachedTextModel == model) m_cachedTextModel.reset();
    }
    qCInfo(lcCognition, "generateContent status %d (model=%s)", status, qPrintable(model));
}

}  // namespace qm
