#include "Voice/Live/GeminiModels.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QSet>

#include "Cognition/GenerativeLanguage/BoundedHttp.h"
#include "Core/AppShell/ApiKeyPolicy.h"
#include "Voice/Live/GeminiLiveError.h"
#include "Voice/Live/GeminiReadinessCache.h"

namespace qm::GeminiModels {
namespace {

constexpr double kDiscoveryDeadline = 6.0;
constexpr double kProbeTimeout = 10.0;

GeminiValidationError network(const QString& detail) { return {GeminiValidationError::Kind::network, detail}; }
GeminiValidationError unreachable(const QString& detail) { return {GeminiValidationError::Kind::unreachable, detail}; }
GeminiValidationError failure(GeminiValidationError::Kind kind) { return {kind, {}}; }

// The detail for a request the network layer could not deliver.
QString offline(QString description) {
    description = description.trimmed();
    while (description.endsWith(u'.')) description.chop(1);
    if (description.isEmpty()) description = QStringLiteral("no connection");
    return QStringLiteral("Network error: ") + description +
           QStringLiteral(". Check the internet connection, then retry.");
}

QString bare(QString name) { return name.remove(QStringLiteral("models/")); }

}  // namespace

QList<LiveModel> liveModelCatalog() {
    return {
        {.name = QStringLiteral("gemini-3.1-flash-live-preview"), .takesRealtimeText = true, .temperature = 1.0},
        {.name = QStringLiteral("gemini-2.5-flash-native-audio-preview-12-2025")},
        {.name = QStringLiteral("gemini-2.5-flash-native-audio-preview-09-2025")},
        {.name = QStringLiteral("gemini-2.5-flash-preview-native-audio-dialog")},
        {.name = QStringLiteral("gemini-live-2.5-flash-preview")},
        {.name = QStringLiteral("gemini-2.0-flash-live-001")},
    };
}

QStringList preferredLiveModels() {
    QStringList names;
    for (const LiveModel& model : liveModelCatalog()) names.append(model.name);
    return names;
}

std::optional<LiveModel> liveModel(const QString& model) {
    const QString name = bare(model);
    for (const LiveModel& row : liveModelCatalog()) {
        if (row.name == name) return row;
    }
    return std::nullopt;
}

QCoro::Task<std::expected<QStringList, GeminiValidationError>> discoverAdvertisedLiveModels(
    Clock& clock, GenerativeLanguageEndpoint endpoint, QString apiKey, std::stop_token stop) {
    // A key that could add a header of its own never reaches the request.
    const std::expected<QString, ApiKeyFormatError> accepted = ApiKeyPolicy::accepted(apiKey);
    if (!accepted) co_return std::unexpected(failure(GeminiValidationError::Kind::badKey));
    const QString key = *accepted;
    const std::optional<QUrl> url = endpoint.rest(QStringLiteral("v1beta/models?pageSize=200"));
    if (!url) co_return std::unexpected(network(QStringLiteral("Bad URL.")));
    QNetworkRequest request(*url);
    request.setRawHeader(QByteArrayLiteral("x-goog-api-key"), key.toUtf8());
    auto fetching = BoundedHttp::send(clock, request, BoundedHttp::Method::get, {}, kDiscoveryDeadline, stop);
    const std::expected<BoundedHttp::Response, BoundedHttp::NoResponse> reply = co_await fetching;
    if (!reply) {
        if (stop.stop_requested()) co_return std::unexpected(failure(GeminiValidationError::Kind::cancelled));
        // Offline is not slow: an unreachable network says what the network layer
        // saw, so it reads as the connection and not as the key or a busy service.
        switch (reply.error().kind) {
        case BoundedHttp::NoResponse::Kind::notHttp: co_return std::unexpected(network(QStringLiteral("No response.")));
        case BoundedHttp::NoResponse::Kind::unreachable:
            co_return std::unexpected(unreachable(offline(reply.error().description)));
        case BoundedHttp::NoResponse::Kind::timedOut:
        case BoundedHttp::NoResponse::Kind::stopped: break;
        }
        co_return std::unexpected(unreachable(QStringLiteral("Model discovery timed out. Please retry.")));
    }
    switch (reply->statusCode) {
    case 400:
    case 401:
    case 403: co_return std::unexpected(failure(GeminiValidationError::Kind::badKey));
    case 429: co_return std::unexpected(failure(GeminiValidationError::Kind::quota));
    case 200: break;
    default:
        co_return std::unexpected(network(QStringLiteral("Google replied with status %1.").arg(reply->statusCode)));
    }
    const QJsonDocument document = QJsonDocument::fromJson(reply->data);
    const QJsonValue models = document.object().value(QLatin1String("models"));
    bool wellFormed = document.isObject() && models.isArray();
    for (const QJsonValue& entry : models.toArray()) wellFormed = wellFormed && entry.isObject();
    if (!wellFormed) co_return std::unexpected(network(QStringLiteral("Unexpected reply from Google.")));

    const QStringList preferred = preferredLiveModels();
    QStringList kept;
    for (const QJsonValue& entry : models.toArray()) {
        const QJsonObject model = entry.toObject();
        const QJsonValue name = model.value(QLatin1String("name"));
        if (!name.isString()) continue;
        QStringList methods;
        for (const QJsonValue& method : model.value(QLatin1String("supportedGenerationMethods")).toArray())
            if (method.isString()) methods.append(method.toString());
        const QString bareName = bare(name.toString());
        if (methods.contains(QLatin1String("bidiGenerateContent")) || preferred.contains(bareName))
            kept.append(bareName);
    }
    co_return kept;
}

QCoro::Task<std::expected<QString, GeminiValidationError>> selectFunctionalLiveModel(
    QString apiKey, QString voiceName, double probeTimeout, Clock& clock, GeminiReadinessCache& cache,
    Discover discover, GeminiReadinessProbe::Exchange probe, std::stop_token stop) {
    std::optional<QStringList> advertised = cache.models(apiKey);
    if (!advertised) {
        auto discovering = discover(apiKey, stop);
        auto discovered = co_await discovering;
        if (!discovered) co_return std::unexpected(discovered.error());
        if (stop.stop_requested()) co_return std::unexpected(failure(GeminiValidationError::Kind::cancelled));
        cache.recordModels(*discovered, apiKey);
        advertised = std::move(*discovered);
    }
    QSet<QString> names;
    for (const QString& name : *advertised) names.insert(bare(name));
    const QStringList preferred = preferredLiveModels();
    if (!names.contains(preferred.front()))
        co_return std::unexpected(failure(GeminiValidationError::Kind::noLiveModel));
    QStringList candidates;
    for (const QString& model : preferred)
        if (names.contains(model)) candidates.append(model);

    for (qsizetype i = 0; i < candidates.size(); ++i) {
        const QString& candidate = candidates[i];
        const bool last = i + 1 == candidates.size();
        if (cache.isQuotaBlocked(apiKey, candidate)) {
            if (last) co_return std::unexpected(failure(GeminiValidationError::Kind::quota));
            continue;
        }
        auto assessing =
            GeminiReadinessProbe::assess(clock, apiKey, candidate, voiceName, probeTimeout, cache, probe, stop);
        const GeminiReadinessOutcome outcome = co_await assessing;
        if (stop.stop_requested()) co_return std::unexpected(failure(GeminiValidationError::Kind::cancelled));
        switch (outcome) {
        case GeminiReadinessOutcome::ready: co_return candidate;
        case GeminiReadinessOutcome::quota:
            cache.markQuota(apiKey, candidate);
            if (last) co_return std::unexpected(failure(GeminiValidationError::Kind::quota));
            break;
        case GeminiReadinessOutcome::unauthorized:
            co_return std::unexpected(failure(GeminiValidationError::Kind::badKey));
        case GeminiReadinessOutcome::noResponse:
        case GeminiReadinessOutcome::failed:
            co_return std::unexpected(failure(GeminiValidationError::Kind::noFunctionalLiveModel));
        }
    }
    co_return std::unexpected(failure(GeminiValidationError::Kind::noFunctionalLiveModel));
}

QCoro::Task<std::expected<QString, GeminiValidationError>> validateKeyAndPickLiveModel(
    QString apiKey, QString voiceName, Clock& clock, GeminiReadinessCache& cache, GenerativeLanguageEndpoint endpoint,
    GeminiReadinessProbe::Exchange probe, std::stop_token stop) {
    Clock* clockPointer = &clock;
    Discover discover = [clockPointer, endpoint](QString key, std::stop_token discoverStop) {
        return discoverAdvertisedLiveModels(*clockPointer, endpoint, key, discoverStop);
    };
    if (!probe)
        probe = [clockPointer, endpoint](QString key, QString model, QString voice, std::stop_token probeStop) {
            return GeminiReadinessProbe::liveAssessment(*clockPointer, endpoint, key, model, voice, {}, probeStop);
        };
    auto selecting = selectFunctionalLiveModel(apiKey, voiceName, kProbeTimeout, clock, cache, discover, probe, stop);
    co_return co_await selecting;
}

bool isModelUnavailable(const std::optional<GeminiLiveError>& error) {
    if (!error || error->domain != QLatin1String(GeminiLiveError::clientDomain)) return false;
    if (error->code == 404 || error->code == 410) return true;
    if (error->code != 400) return false;
    const QString text = error->description.toLower();
    if (!text.contains(QLatin1String("model"))) return false;
    for (const char* phrase : {"not found", "not supported", "not available", "deprecated", "does not exist"})
        if (text.contains(QLatin1String(phrase))) return true;
    return false;
}

}  // namespace qm::GeminiModels
