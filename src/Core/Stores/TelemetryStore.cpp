#include "Core/Stores/TelemetryStore.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <utility>
#include <vector>

#include <QJsonDocument>
#include <QLocale>
#include <QPointer>
#include <QSysInfo>

#include "Core/Stores/MakerService.h"
#include "Core/Stores/StoreFiles.h"
#include "Foundation/Runtime/Logging.h"

QM_LOGGING_CATEGORY(lcTelemetry, "telemetry")

namespace qm {
namespace {

using namespace std::chrono_literals;

constexpr auto flushInterval = 3600s;

QJsonObject encodeCounts(const QMap<QString, qint64>& counts) {
    QJsonObject object;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) object.insert(it.key(), it.value());
    return object;
}

std::optional<QMap<QString, qint64>> decodeCounts(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    QMap<QString, qint64> counts;
    const QJsonObject object = value.toObject();
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        const auto count = StoreFiles::wholeNumber(it.value());
        if (!count) return std::nullopt;
        counts.insert(it.key(), *count);
    }
    return counts;
}

QJsonObject encodeCounters(const TelemetryStore::ToolCounters& counters) {
    return QJsonObject{
        {QStringLiteral("n"), counters.n},
        {QStringLiteral("ok"), counters.ok},
        {QStringLiteral("fail"), counters.fail},
        {QStringLiteral("pending"), counters.pending},
        {QStringLiteral("denied"), counters.denied},
        {QStringLiteral("reasons"), encodeCounts(counters.reasons)},
        {QStringLiteral("lat"), encodeCounts(counters.lat)},
    };
}

std::optional<TelemetryStore::ToolCounters> decodeCounters(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject object = value.toObject();
    TelemetryStore::ToolCounters counters;
    const std::pair<const char*, qint64*> numbers[] = {
        {"n", &counters.n},           {"ok", &counters.ok}, {"fail", &counters.fail}, {"pending", &counters.pending},
        {"denied", &counters.denied},
    };
    for (const auto& [name, field] : numbers) {
        const auto number = StoreFiles::wholeNumber(object.value(QLatin1String(name)));
        if (!number) return std::nullopt;
        *field = *number;
    }
    auto reasons = decodeCounts(object.value(QLatin1String("reasons")));
    auto lat = decodeCounts(object.value(QLatin1String("lat")));
    if (!reasons || !lat) return std::nullopt;
    counters.reasons = std::move(*reasons);
    counters.lat = std::move(*lat);
    return counters;
}

std::optional<TelemetryStore::Days> decodeDays(const QByteArray& data) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    TelemetryStore::Days days;
    const QJsonObject object = document.object();
    for (auto day = object.constBegin(); day != object.constEnd(); ++day) {
        if (!day.value().isObject()) return std::nullopt;
        TelemetryStore::DayCounters tools;
        const QJsonObject toolObject = day.value().toObject();
        for (auto tool = toolObject.constBegin(); tool != toolObject.constEnd(); ++tool) {
            auto counters = decodeCounters(tool.value());
            if (!counters) return std::nullopt;
            tools.insert(tool.key(), std::move(*counters));
        }
        days.insert(day.key(), std::move(tools));
    }
    return days;
}

QByteArray encodeDays(const TelemetryStore::Days& days) {
    QJsonObject object;
    for (auto day = days.cbegin(); day != days.cend(); ++day) {
        QJsonObject tools;
        for (auto tool = day->cbegin(); tool != day->cend(); ++tool) tools.insert(tool.key(), encodeCounters(*tool));
        object.insert(day.key(), tools);
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QCoro::Task<bool> upload(QString day, TelemetryStore::DayCounters tools, Analytics::Services services) {
    const auto token = MakerService::installationToken(services.secrets.get());
    if (!token) co_return false;
    const auto url =
        MakerService::endpoint(services.defaults.get(), QStringLiteral("/api/telemetry"), services.allowLoopbackHttp);
    if (!url) co_return false;
    const QJsonObject body =
        TelemetryStore::payload(day, tools, MakerService::appVersion(), TelemetryStore::osVersion());
    auto request = MakerService::postJson(*url, *token, QJsonDocument(body).toJson(QJsonDocument::Compact), 30s);
    const auto status = co_await request;
    co_return status&&* status >= 200 && *status <= 299;
}

QCoro::Task<> uploadDay(QPointer<TelemetryStore> store, QString day, TelemetryStore::DayCounters tools,
                        Analytics::Services services, std::function<void(bool)> finished) {
    auto sending = upload(day, std::move(tools), std::move(services));
    const bool delivered = co_await sending;
    if (!store) co_return;
    qCInfo(lcTelemetry, "event=day_upload day=%s delivered=%d", qPrintable(day), delivered ? 1 : 0);
    finished(delivered);
}

}  // namespace

TelemetryStore::TelemetryStore(QObject* parent) : QObject(parent), m_clock(Clock::system()), m_flushTimer(m_clock) {
    ensureLoaded();
}

TelemetryStore::TelemetryStore(Clock& clock, Analytics::Services services, QObject* parent)
    : QObject(parent), m_clock(clock), m_services(std::move(services)), m_flushTimer(m_clock) {
    ensureLoaded();
}

Analytics::Services TelemetryStore::services() const { return m_services ? *m_services : Analytics::services(); }

bool TelemetryStore::optedOut() const { return MakerService::optedOut(services().defaults.get()); }

const TelemetryStore::Days& TelemetryStore::days() const {
    ensureLoaded();
    return m_days;
}

void TelemetryStore::ensureLoaded() const {
    if (m_loaded) return;
    const auto defaults = services().defaults;
    // Without defaults yet, a later call reads them, so unsent days are never
    // overwritten by a store that started before they were configured.
    if (!defaults) return;
    m_loaded = true;
    const auto data = defaults->stored<QByteArray>(QLatin1String(defaultsKey));
    if (!data) return;
    if (auto days = decodeDays(*data)) {
        m_days = std::move(*days);
    } else {
        qCWarning(lcTelemetry, "event=stored_counters_unreadable");
    }
}

void TelemetryStore::persist() {
    ensureLoaded();
    const auto defaults = services().defaults;
    if (defaults) defaults->set(QLatin1String(defaultsKey), encodeDays(m_days));
}

void TelemetryStore::record(const QString& tool, const QJsonObject& result, qint64 durationMs) {
    Q_EMIT resultRecorded(result);
    Q_EMIT callRecorded(tool, result, durationMs);
    if (optedOut()) return;
    ensureLoaded();
    const Classification classification = classify(result);
    DayCounters& today = m_days[dayKey(m_clock.now())];
    ToolCounters& counters = today[tool];
    counters.n += 1;
    switch (classification.outcome) {
    case Outcome::ok: counters.ok += 1; break;
    case Outcome::pending: counters.pending += 1; break;
    case Outcome::denied: counters.denied += 1; break;
    case Outcome::failed:
        counters.fail += 1;
        if (classification.reason) counters.reasons[*classification.reason] += 1;
        break;
    }
    counters.lat[latencyBucket(durationMs)] += 1;
    persist();
}

TelemetryStore::Classification TelemetryStore::classify(const QJsonObject& result) {
    if (result.isEmpty()) return {Outcome::ok, std::nullopt};
    const QJsonValue error = result.value(QLatin1String("error"));
    if (error.isString()) {
        const QString lowered = error.toString().toLower();
        if (lowered.contains(QLatin1String("did not approve"))) return {Outcome::denied, std::nullopt};
        return {Outcome::failed, reasonCategory(lowered)};
    }
    const QJsonValue status = result.value(QLatin1String("status"));
    if (!status.isString()) return {Outcome::ok, std::nullopt};
    const QString lowered = status.toString().toLower();
    if (lowered == QLatin1String("denied") || lowered == QLatin1String("cancelled"))
        return {Outcome::denied, std::nullopt};
    if (lowered == QLatin1String("pending") || lowered == QLatin1String("uncertain"))
        return {Outcome::pending, std::nullopt};
    if (lowered == QLatin1String("failed")) return {Outcome::failed, QStringLiteral("reported")};
    if (lowered == QLatin1String("ok") || lowered == QLatin1String("succeeded")) {
        const QJsonValue verified = result.value(QLatin1String("verified"));
        const bool isVerified = verified.isBool() && verified.toBool();
        return {isVerified ? Outcome::ok : Outcome::pending, std::nullopt};
    }
    return {Outcome::ok, std::nullopt};
}

QString TelemetryStore::reasonCategory(const QString& loweredError) {
    static const std::pair<const char*, const char*> rules[] = {
        {"permission", "permission"},  {"accessibility", "permission"}, {"screen recording", "permission"},
        {"timed out", "timeout"},      {"timeout", "timeout"},          {"isn't running", "notfound"},
        {"couldn't find", "notfound"}, {"doesn't exist", "notfound"},   {"not found", "notfound"},
        {"no window", "notfound"},     {"no browser", "notfound"},      {"didn't accept", "rejected"},
        {"refused", "rejected"},       {"rejected", "rejected"},        {"block", "rejected"},
        {"can only", "rejected"},
    };
    for (const auto& [phrase, category] : rules) {
        if (loweredError.contains(QLatin1String(phrase))) return QLatin1String(category);
    }
    return QStringLiteral("other");
}

QString TelemetryStore::latencyBucket(qint64 durationMs) {
    if (durationMs < 100) return QStringLiteral("<0.1s");
    if (durationMs < 500) return QStringLiteral("<0.5s");
    if (durationMs < 2000) return QStringLiteral("<2s");
    return QStringLiteral(">=2s");
}

QString TelemetryStore::dayKey(const QDateTime& when) {
    return QLocale::c().toString(when.toUTC().date(), QStringLiteral("yyyy-MM-dd"));
}

QJsonObject TelemetryStore::payload(const QString& day, const DayCounters& tools, const QString& appVersion,
                                    const QString& os) {
    std::vector<std::pair<QString, const ToolCounters*>> ranked;
    ranked.reserve(static_cast<std::size_t>(tools.size()));
    for (auto it = tools.cbegin(); it != tools.cend(); ++it) ranked.emplace_back(it.key(), &it.value());
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.second->n > b.second->n; });
    if (ranked.size() > static_cast<std::size_t>(maxToolsPerUpload)) ranked.resize(maxToolsPerUpload);
    QJsonObject toolObject;
    for (const auto& [name, counters] : ranked) toolObject.insert(name, encodeCounters(*counters));
    return QJsonObject{
        {QStringLiteral("machineIDHash"), Analytics::machineIDHash()},
        {QStringLiteral("day"), day},
        {QStringLiteral("appVersion"), appVersion},
        {QStringLiteral("os"), os},
        {QStringLiteral("tools"), toolObject},
    };
}

QString TelemetryStore::osVersion() {
    // The distribution's version; the kernel's when the distribution has none.
    QString version = QSysInfo::productVersion();
    if (version.isEmpty() || version == QLatin1String("unknown")) version = QSysInfo::kernelVersion();
    const QStringList parts = version.split(QLatin1Char('.'));
    QStringList kept;
    for (const QString& part : parts) {
        QString digits;
        for (const QChar c : part) {
            if (!c.isDigit()) break;
            digits.append(c);
        }
        if (digits.isEmpty()) break;
        kept.append(digits);
        if (kept.size() == 2 || digits.size() != part.size()) break;
    }
    return kept.isEmpty() ? QStringLiteral("unknown") : kept.join(QLatin1Char('.'));
}

void TelemetryStore::start() {
    flushPendingDays();
    scheduleFlush();
}

void TelemetryStore::scheduleFlush() {
    m_flushTimer.start(flushInterval, [this] {
        flushPendingDays();
        scheduleFlush();
    });
}

void TelemetryStore::flushPendingDays() {
    if (optedOut()) return;
    ensureLoaded();
    const QString today = dayKey(m_clock.now());
    const Analytics::Services current = services();
    // Picked first: an upload that ends at once must not change the map mid-walk.
    std::vector<std::pair<QString, DayCounters>> pending;
    for (auto day = m_days.cbegin(); day != m_days.cend(); ++day) {
        if (day.key() < today && !day->isEmpty()) pending.emplace_back(day.key(), *day);
    }
    QPointer<TelemetryStore> self(this);
    for (auto& [key, tools] : pending) {
        std::function<void(bool)> finished = [self, key](bool delivered) {
            if (!self) return;
            if (delivered && self->m_days.remove(key) > 0) self->persist();
            Q_EMIT self->dayUploadFinished(key, delivered);
        };
        (void)uploadDay(self, key, std::move(tools), current, std::move(finished));
    }
}

}  // namespace qm
