// Model discovery, resolution and the full-model walk of the cognition service.
#include <cmath>

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkRequest>
#include <QPointer>

#include "Cognition/CognitionResolution.h"
#include "Cognition/CognitionService.h"
#include "Cognition/GenerativeLanguage/BoundedHttp.h"
#include "Cognition/Models/CognitionModelPolicy.h"
#include "Foundation/Runtime/Clock.h"
#include "Foundation/Runtime/Logging.h"

QM_DECLARE_LOGGING_CATEGORY(lcCognition)

namespace qm {
namespace {

constexpr double kModelListDeadline = 6.0;

QStringList withoutLite(const QStringList& names) {
    QStringList kept;
    for (const QString& name : names)
        if (!name.toLower().contains(QLatin1String("lite"))) kept.append(name);
    return kept;
}

// Resolves in the background; the service may go meanwhile, so it is held weakly.
QCoro::Task<void> resolveInBackground(QPointer<CognitionService> service,
                                      std::shared_ptr<CognitionResolution> resolution,
                                      std::function<QCoro::Task<std::optional<QString>>()> work) {
    auto working = work();
    std::optional<QString> value = co_await working;
    resolution->finish(service ? std::move(value) : std::nullopt);
}

}  // namespace

void CognitionService::scopeModelCache(const QString& trimmedKey) {
    if (m_modelResolutionKey == trimmedKey) return;
    for (auto* resolution : {&m_textResolution, &m_visionResolution})
        if (*resolution) std::exchange(*resolution, nullptr)->stop.request_stop();
    m_cachedTextModel.reset();
    m_cachedVisionModel.reset();
    m_preferredWorkingFullModel.reset();
    m_advertisedFullModels.clear();
    m_advertisedTextModels.clear();
    m_fullModelUnavailableUntil.clear();
    m_providerBlocks.clear();
    ++m_quotaRevision;
    m_modelResolutionKey = trimmedKey;
    publishLimitStatus();
}

QCoro::Task<QStringList> CognitionService::discoverGenerateContentModels(QString apiKey, std::stop_token stop) {
    QPointer<CognitionService> self(this);
    const QString key = apiKey.trimmed();
    if (key.isEmpty()) co_return QStringList();
    const std::optional<QUrl> url = m_endpoint.rest(QStringLiteral("v1beta/models?pageSize=200"));
    if (!url) co_return QStringList();
    // The key goes in the header, so it never sits in an address that could be logged.
    QNetworkRequest request(*url);
    request.setRawHeader(QByteArrayLiteral("x-goog-api-key"), key.toUtf8());
    auto fetching = BoundedHttp::perform(m_clock, request, BoundedHttp::Method::get, {}, kModelListDeadline, stop);
    const std::optional<BoundedHttp::Response> reply = co_await fetching;
    if (!reply || reply->statusCode != 200) co_return QStringList();
    const QJsonDocument document = QJsonDocument::fromJson(reply->data);
    const QJsonValue models = document.object().value(QLatin1String("models"));
    if (!document.isObject() || !models.isArray()) co_return QStringList();
    QStringList kept;
    for (const QJsonValue& entry : models.toArray()) {
        if (!entry.isObject()) co_return QStringList();
        const QJsonObject model = entry.toObject();
        const QJsonValue name = model.value(QLatin1String("name"));
        if (!name.isString()) continue;
        bool generates = false;
        for (const QJsonValue& method : model.value(QLatin1String("supportedGenerationMethods")).toArray())
            generates = generates || method.toString() == QLatin1String("generateContent");
        if (generates) kept.append(name.toString().remove(QStringLiteral("models/")));
    }
    if (self && self->m_modelResolutionKey == key) {
        self->m_advertisedFullModels = withoutLite(CognitionModelPolicy::rankedVisionModels(kept));
        self->m_advertisedTextModels = CognitionModelPolicy::rankedTextModels(kept);
    }
    co_return kept;
}

QCoro::Task<std::optional<QString>> CognitionService::resolveTextModel(QString apiKey) {
    QPointer<CognitionService> self(this);
    const QString key = apiKey.trimmed();
    if (key.isEmpty()) co_return std::nullopt;
    scopeModelCache(key);
    if (m_cachedTextModel) {
        // Copies: co_return of a non-const lvalue moves from it.
        const QString cached = *m_cachedTextModel;
        if (!providerBlock(key, cached)) co_return cached;
        const std::optional<QString> next = nextUnblockedModel(cached, false, {cached});
        co_return next.value_or(cached);
    }
    if (m_textResolution) {
        std::shared_ptr<CognitionResolution> joined = m_textResolution;
        co_return co_await joined->wait();
    }
    auto resolution = std::make_shared<CognitionResolution>();
    m_textResolution = resolution;
    const std::stop_token stop = resolution->stop.get_token();
    resolveInBackground(self, resolution, [self, key, stop]() -> QCoro::Task<std::optional<QString>> {
        if (!self) co_return std::nullopt;
        auto discovering = self->discoverGenerateContentModels(key, stop);
        const QStringList names = co_await discovering;
        const QStringList ranked = CognitionModelPolicy::rankedTextModels(names);
        co_return ranked.isEmpty() ? QString::fromLatin1(fallbackTextModel) : ranked.front();
    });
    const std::optional<QString> value = co_await resolution->wait();
    if (!self || m_modelResolutionKey != key || m_textResolution != resolution) co_return std::nullopt;
    m_textResolution.reset();
    m_cachedTextModel = value;
    co_return value;
}

QCoro::Task<std::optional<QString>> CognitionService::resolveVisionModel(QString apiKey) {
    QPointer<CognitionService> self(this);
    const QString key = apiKey.trimmed();
    if (key.isEmpty()) co_return std::nullopt;
    scopeModelCache(key);
    if (!m_advertisedFullModels.isEmpty()) co_return availableFullModel();
    if (m_visionResolution) {
        std::shared_ptr<CognitionResolution> joined = m_visionResolution;
        co_return co_await joined->wait();
    }
    auto resolution = std::make_shared<CognitionResolution>();
    m_visionResolution = resolution;
    const std::stop_token stop = resolution->stop.get_token();
    resolveInBackground(self, resolution, [self, key, stop]() -> QCoro::Task<std::optional<QString>> {
        if (!self) co_return std::nullopt;
        auto discovering = self->discoverGenerateContentModels(key, stop);
        co_await discovering;
        if (!self) co_return std::nullopt;
        co_return self->availableFullModel();
    });
    const std::optional<QString> value = co_await resolution->wait();
    if (!self || m_modelResolutionKey != key || m_visionResolution != resolution) co_return std::nullopt;
    m_visionResolution.reset();
    co_return value;
}

QCoro::Task<void> CognitionService::prewarmTextModel(QString apiKey) {
    QPointer<CognitionService> self(this);
    const double start = uptimeSeconds();
    auto resolving = resolveTextModel(apiKey);
    const std::optional<QString> model = co_await resolving;
    if (!self) co_return;
    if (model)
        qCInfo(lcCognition, "text cognition prewarmed model=%s latency_ms=%lld", qPrintable(*model),
               qint64(std::llround((uptimeSeconds() - start) * 1000)));
    else
        qCInfo(lcCognition, "text cognition prewarm unavailable");
}

bool CognitionService::isFullModelAvailable(const QString& model) const {
    if (uptimeSeconds() < m_fullModelUnavailableUntil.value(model, 0)) return false;
    const auto block = m_providerBlocks.find(model);
    return block == m_providerBlocks.end() || block->second.retryAt <= m_clock.now();
}

std::optional<QString> CognitionService::availableFullModel() const {
    QStringList available;
    for (const QString& model : m_advertisedFullModels)
        if (isFullModelAvailable(model)) available.append(model);
    if (m_preferredWorkingFullModel && available.contains(*m_preferredWorkingFullModel))
        return m_preferredWorkingFullModel;
    if (available.contains(QLatin1String(preferredFullModel))) return QString::fromLatin1(preferredFullModel);
    if (available.isEmpty()) return std::nullopt;
    return available.front();
}

std::optional<QString> CognitionService::availableInteractiveModel(const QSet<QString>& excluding) const {
    for (const QString& model : CognitionModelPolicy::interactiveOrder(m_advertisedFullModels)) {
        if (CognitionModelPolicy::thinkingMode(model) != CognitionModelPolicy::ThinkingMode::minimalLevel) continue;
        if (model.toLower().contains(QLatin1String("lite")) || excluding.contains(model)) continue;
        if (isFullModelAvailable(model)) return model;
    }
    return std::nullopt;
}

std::optional<QString> CognitionService::nextUnblockedModel(const QString& after, bool imageCall,
                                                            const QSet<QString>& attempted) const {
    Q_UNUSED(after);  // the attempted set already holds it
    QStringList candidates;
    if (imageCall) {
        for (const std::optional<QString>& leading :
             {m_preferredWorkingFullModel, std::optional<QString>(QString::fromLatin1(preferredFullModel))})
            if (leading && m_advertisedFullModels.contains(*leading) && !candidates.contains(*leading))
                candidates.append(*leading);
        for (const QString& model : m_advertisedFullModels)
            if (!candidates.contains(model)) candidates.append(model);
    } else if (!m_advertisedTextModels.isEmpty()) {
        candidates = m_advertisedTextModels;
    } else {
        candidates = {QString::fromLatin1(fallbackTextModel), QStringLiteral("gemini-2.5-flash-lite"),
                      QStringLiteral("gemini-2.5-flash")};
    }
    const QDateTime now = m_clock.now();
    for (const QString& model : candidates) {
        if (attempted.contains(model)) continue;
        const auto block = m_providerBlocks.find(model);
        if (block != m_providerBlocks.end() && block->second.retryAt > now) continue;
        if (imageCall && uptimeSeconds() < m_fullModelUnavailableUntil.value(model, 0)) continue;
        return model;
    }
    return std::nullopt;
}

QCoro::Task<bool> CognitionService::runFullModelWalk(
    QString apiKey, double timeout, bool interactive,
    std::function<QCoro::Task<bool>(QString model, double remaining)> operation, std::stop_token stop) {
    QPointer<CognitionService> self(this);
    const double start = uptimeSeconds();
    const QString key = apiKey.trimmed();
    scopeModelCache(key);
    const qsizetype attemptLimit = std::max<qsizetype>(2, m_advertisedFullModels.size());
    qsizetype retries = 0;
    QSet<QString> attempted;
    while (true) {
        if (stop.stop_requested()) co_return false;
        auto resolving = resolveVisionModel(apiKey);
        const std::optional<QString> resolved = co_await resolving;
        if (!self) co_return false;
        const bool inScope = m_modelResolutionKey == key;
        std::optional<QString> candidate;
        if (interactive && inScope) candidate = availableInteractiveModel(attempted);
        if (!candidate) candidate = resolved;
        if (!candidate && inScope && m_onDeviceResponder && !m_advertisedFullModels.isEmpty()) {
            bool allBlocked = true;
            for (const QString& model : m_advertisedFullModels)
                allBlocked = allBlocked && m_providerBlocks.contains(model);
            if (allBlocked) candidate = QString::fromLatin1(onDeviceModel);
        }
        if (!candidate || attempted.contains(*candidate)) co_return false;
        attempted.insert(*candidate);
        const double remaining = start + timeout - uptimeSeconds();
        if (!(remaining > 0)) co_return false;

        auto running = operation(*candidate, remaining);
        const bool answered = co_await running;
        if (!self) co_return false;
        const bool onDevice = *candidate == QLatin1String(onDeviceModel);
        if (answered) {
            if (stop.stop_requested()) co_return false;
            if (!interactive && m_modelResolutionKey == key && !onDevice && !m_providerBlocks.contains(*candidate)) {
                m_preferredWorkingFullModel = *candidate;
                m_cachedVisionModel = *candidate;
            }
            co_return true;
        }
        if (m_modelResolutionKey != key || onDevice) co_return false;
        const bool modelsFault =
            m_providerBlocks.contains(*candidate) || m_fullModelUnavailableUntil.value(*candidate, 0) > uptimeSeconds();
        if (!modelsFault || retries == attemptLimit || stop.stop_requested()) co_return false;
        ++retries;
    }
}

}  // namespace qm
