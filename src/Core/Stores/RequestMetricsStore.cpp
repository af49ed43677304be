#include "Core/Stores/RequestMetricsStore.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QJsonArray>
#include <QJsonDocument>

#include "Core/Stores/StoreFiles.h"
#include "Foundation/Files/LocalDataProtection.h"
#include "Foundation/Runtime/Logging.h"

QM_LOGGING_CATEGORY(lcRequestMetrics, "request-metrics")

namespace qm {
namespace {

// Seconds to whole milliseconds, halves away from zero; negative intervals
// count as 0 and absurd ones stop at the largest value.
qint64 milliseconds(double seconds) {
    const double value = std::round(seconds * 1000.0);
    if (!(value > 0.0)) return 0;
    if (value >= 9.2e18) return std::numeric_limits<qint64>::max();
    return static_cast<qint64>(value);
}

bool isKnownSource(const QString& source) {
    return source == QLatin1String("speech") || source == QLatin1String("typed") ||
           source == QLatin1String("providerTranscript");
}

bool isCountedLane(const QString& lane) {
    return lane == QLatin1String("fast") || lane == QLatin1String("full") || lane == QLatin1String("live");
}

}  // namespace

RequestMetricsStore::RequestMetricsStore(const QString& filePath, QObject* parent)
    : RequestMetricsStore(Clock::system(), filePath, parent) {}

RequestMetricsStore::RequestMetricsStore(Clock& clock, const QString& filePath, QObject* parent)
    : QObject(parent),
      m_clock(clock),
      m_filePath(filePath),
      m_diskQueue(QStringLiteral("com.quillmere.request-metrics")) {
    load();
}

RequestMetricsStore::~RequestMetricsStore() = default;

void RequestMetricsStore::load() {
    if (m_filePath.isEmpty()) return;
    // No write of the store is in flight yet, and the single-instance lock
    // keeps every other writer away: these are leftovers of a killed write.
    const QString trustedRoot = StoreFiles::trustedRootOf(m_filePath);
    if (auto swept = LocalDataProtection::removeLeftoverTemporaries(m_filePath, trustedRoot); !swept)
        qCWarning(lcRequestMetrics, "event=leftovers_not_removed errno=%d", swept.error().code);
    StoreFiles::ReadResult status{};
    const auto data = StoreFiles::readFile(m_filePath, &status);
    if (status == StoreFiles::ReadResult::missing) return;
    bool readable = false;
    QList<RequestMetricSample> loaded;
    if (data) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(*data, &error);
        if (error.error == QJsonParseError::NoError && document.isArray()) {
            readable = true;
            for (const QJsonValue& item : document.array()) {
                auto sample = RequestMetricSample::fromJson(item);
                if (!sample) {
                    readable = false;
                    break;
                }
                loaded.append(std::move(*sample));
            }
        }
    }
    if (!readable) {
        // Kept for recovery by hand instead of being overwritten by the next finish.
        m_setAsideFile = StoreFiles::setAside(m_filePath, m_clock.now());
        qCWarning(lcRequestMetrics, "event=metrics_file_damaged set_aside=%d", m_setAsideFile ? 1 : 0);
        return;
    }
    if (loaded.size() > limit) loaded.remove(0, loaded.size() - limit);
    m_samples = std::move(loaded);
}

void RequestMetricsStore::setActiveCount() {
    const auto count = static_cast<qsizetype>(m_active.size());
    if (count == m_activeCount) return;
    m_activeCount = count;
    Q_EMIT activeCountChanged();
}

void RequestMetricsStore::begin(const QString& id, const QString& source, double now) {
    if (m_active.contains(id)) return;
    if (static_cast<qsizetype>(m_active.size()) >= openLimit) {
        const auto oldest = std::min_element(m_active.cbegin(), m_active.cend(), [](const auto& a, const auto& b) {
            return a.second.started < b.second.started;
        });
        const QString oldestId = oldest->first;
        finish(oldestId, RequestMetricOutcome::unverified, now);
    }
    Active request;
    request.source = isKnownSource(source) ? source : QStringLiteral("other");
    request.started = now;
    m_active.emplace(id, std::move(request));
    setActiveCount();
}

void RequestMetricsStore::markEndpoint(const QString& id, double now) {
    const auto it = m_active.find(id);
    if (it != m_active.end() && !it->second.endpoint) it->second.endpoint = now;
}

void RequestMetricsStore::markEffect(const QString& id, bool verified, double now) {
    const auto it = m_active.find(id);
    if (it == m_active.end()) return;
    if (!it->second.effect) it->second.effect = now;
    it->second.verifiedEffect = it->second.verifiedEffect || verified;
}

void RequestMetricsStore::markFeedback(const QString& id, double now) {
    const auto it = m_active.find(id);
    if (it != m_active.end() && !it->second.feedback) it->second.feedback = now;
}

void RequestMetricsStore::markPlannerStep(const QString& id, const QString& lane) {
    const auto it = m_active.find(id);
    if (it == m_active.end() || !isCountedLane(lane)) return;
    it->second.plannerSteps[lane] += 1;
}

void RequestMetricsStore::finish(const QString& id, RequestMetricOutcome outcome, double now) {
    const auto it = m_active.find(id);
    if (it == m_active.end()) return;
    const Active request = std::move(it->second);
    m_active.erase(it);

    RequestMetricSample sample;
    sample.outcome = outcome;
    sample.source = request.source;
    if (request.effect) sample.firstEffectMilliseconds = milliseconds(*request.effect - request.started);
    if (request.feedback) sample.firstFeedbackMilliseconds = milliseconds(*request.feedback - request.started);
    sample.completionMilliseconds = milliseconds(now - request.started);
    if (request.endpoint && request.effect && *request.effect >= *request.endpoint)
        sample.endpointToEffectMilliseconds = milliseconds(*request.effect - *request.endpoint);
    if (request.endpoint && now >= *request.endpoint)
        sample.endpointToCompletionMilliseconds = milliseconds(now - *request.endpoint);
    sample.verifiedEffectObserved = request.verifiedEffect;
    sample.recordedAt = m_clock.now();
    if (!request.plannerSteps.isEmpty()) sample.plannerSteps = request.plannerSteps;

    m_samples.append(std::move(sample));
    if (m_samples.size() > limit) m_samples.remove(0, m_samples.size() - limit);
    Q_EMIT samplesChanged();
    setActiveCount();
    persist();
}

void RequestMetricsStore::persist() {
    if (m_filePath.isEmpty()) return;
    QJsonArray array;
    for (const auto& sample : m_samples) array.append(sample.toJson());
    m_diskQueue.async([data = QJsonDocument(array).toJson(QJsonDocument::Compact), path = m_filePath] {
        if (auto written = LocalDataProtection::write(data, path, StoreFiles::trustedRootOf(path)); !written)
            qCWarning(lcRequestMetrics, "event=write_failed errno=%d", written.error().code);
    });
}

void RequestMetricsStore::waitForPendingWrites() {
    m_diskQueue.sync([] {});
}

}  // namespace qm
