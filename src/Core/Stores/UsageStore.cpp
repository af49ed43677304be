#include "Core/Stores/UsageStore.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include <QJsonArray>
#include <QJsonDocument>
#include <QTextBoundaryFinder>

#include "Core/Stores/MemoryStore.h"
#include "Core/Stores/StoreFiles.h"
#include "Core/Stores/TelemetryStore.h"
#include "Foundation/Files/LocalDataProtection.h"
#include "Foundation/Runtime/Logging.h"

QM_LOGGING_CATEGORY(lcUsage, "usage")

namespace qm {
namespace {

using namespace std::chrono_literals;

constexpr auto minimumPruneDelay = 100ms;
constexpr auto maximumPruneDelay = std::chrono::milliseconds(86'400'000);

const QLatin1String fileName("usage.json");

// Counters stop at the largest value rather than wrap round to negative.
void grow(qint64& counter, qint64 by) {
    if (by > 0 && counter > std::numeric_limits<qint64>::max() - by) {
        counter = std::numeric_limits<qint64>::max();
    } else if (by < 0 && counter < std::numeric_limits<qint64>::min() - by) {
        counter = std::numeric_limits<qint64>::min();
    } else {
        counter += by;
    }
}

std::optional<UsageStore::Event::Kind> kindFromName(const QJsonValue& value) {
    if (!value.isString()) return std::nullopt;
    const QString name = value.toString();
    if (name == QLatin1String("command")) return UsageStore::Event::Kind::command;
    if (name == QLatin1String("user")) return UsageStore::Event::Kind::user;
    if (name == QLatin1String("tandrel")) return UsageStore::Event::Kind::tandrel;
    return std::nullopt;
}

std::optional<QUuid> uuidFromText(const QJsonValue& value) {
    if (!value.isString()) return std::nullopt;
    const QString text = value.toString();
    if (text.size() != 36) return std::nullopt;
    const QUuid id = QUuid::fromString(text);
    if (id.isNull() && text != QLatin1String("00000000-0000-0000-0000-000000000000")) return std::nullopt;
    return id;
}

QString uuidText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

// The first `limit` user-perceived characters.
QString leadingCharacters(const QString& text, qsizetype limit) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1) {
        if (++count == limit) return text.left(finder.position());
    }
    return text;
}

using Fields = std::pair<const char*, qint64 UsageStore::Totals::*>;
constexpr Fields totalsFields[] = {
    {"audioInputTokens", &UsageStore::Totals::audioInputTokens},
    {"textInputTokens", &UsageStore::Totals::textInputTokens},
    {"imageInputTokens", &UsageStore::Totals::imageInputTokens},
    {"audioOutputTokens", &UsageStore::Totals::audioOutputTokens},
    {"textOutputTokens", &UsageStore::Totals::textOutputTokens},
    {"turns", &UsageStore::Totals::turns},
    {"toolCalls", &UsageStore::Totals::toolCalls},
    {"voiceSessions", &UsageStore::Totals::voiceSessions},
};

using ReliabilityFields = std::pair<const char*, qint64 UsageStore::ReliabilityTotals::*>;
constexpr ReliabilityFields reliabilityFields[] = {
    {"confirmed", &UsageStore::ReliabilityTotals::confirmed},
    {"failed", &UsageStore::ReliabilityTotals::failed},
    {"protected", &UsageStore::ReliabilityTotals::protectedCalls},
    {"unverified", &UsageStore::ReliabilityTotals::unverified},
};

template <typename T, typename Field, std::size_t N>
std::optional<T> decodeCounters(const QJsonValue& value, const Field (&fields)[N]) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject object = value.toObject();
    T counters;
    for (const auto& [name, member] : fields) {
        const auto number = StoreFiles::wholeNumber(object.value(QLatin1String(name)));
        if (!number) return std::nullopt;
        counters.*member = *number;
    }
    return counters;
}

template <typename T, typename Field, std::size_t N>
QJsonObject encodeCounters(const T& counters, const Field (&fields)[N]) {
    QJsonObject object;
    for (const auto& [name, member] : fields) object.insert(QLatin1String(name), counters.*member);
    return object;
}

struct Stored {
    UsageStore::Totals totals;
    QList<UsageStore::Event> events;
    UsageStore::ReliabilityTotals reliability;
};

std::optional<Stored> decode(const QByteArray& data) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    const QJsonObject root = document.object();
    Stored stored;
    auto totals = decodeCounters<UsageStore::Totals>(root.value(QLatin1String("totals")), totalsFields);
    if (!totals) return std::nullopt;
    stored.totals = *totals;
    const QJsonValue reliability = root.value(QLatin1String("reliability"));
    if (!reliability.isUndefined() && !reliability.isNull()) {
        auto decoded = decodeCounters<UsageStore::ReliabilityTotals>(reliability, reliabilityFields);
        if (!decoded) return std::nullopt;
        stored.reliability = *decoded;
    }
    const QJsonValue events = root.value(QLatin1String("events"));
    if (!events.isArray()) return std::nullopt;
    for (const QJsonValue& item : events.toArray()) {
        if (!item.isObject()) return std::nullopt;
        const QJsonObject object = item.toObject();
        const auto id = uuidFromText(object.value(QLatin1String("id")));
        const auto date = StoreFiles::dateFromStoredSeconds(object.value(QLatin1String("date")));
        const auto kind = kindFromName(object.value(QLatin1String("kind")));
        const QJsonValue text = object.value(QLatin1String("text"));
        if (!id || !date || !kind || !text.isString()) return std::nullopt;
        stored.events.append(UsageStore::Event{*id, *date, *kind, text.toString()});
    }
    return stored;
}

}  // namespace

QString rawValue(UsageStore::Event::Kind kind) {
    switch (kind) {
    case UsageStore::Event::Kind::command: return QStringLiteral("command");
    case UsageStore::Event::Kind::user: return QStringLiteral("user");
    case UsageStore::Event::Kind::tandrel: return QStringLiteral("tandrel");
    }
    return QStringLiteral("command");
}

UsageStore::UsageStore(const QDateTime& now, QObject* parent)
    : UsageStore(Clock::system(), now, MemoryStore::supportDirectory(), parent) {}

UsageStore::UsageStore(Clock& clock, const QDateTime& now, const QString& supportFolder, QObject* parent)
    : QObject(parent),
      m_clock(clock),
      m_path(filePath(supportFolder)),
      m_queue(QStringLiteral("com.quillmere.usage")),
      m_retentionTimer(clock) {
    load(now);
    scheduleRetentionPrune(now);
}

UsageStore::~UsageStore() = default;

QString UsageStore::filePath(const QString& supportFolder) { return supportFolder + QLatin1Char('/') + fileName; }

void UsageStore::load(const QDateTime& now) {
    // No write of the store is in flight yet, and the single-instance lock
    // keeps every other writer away: these are leftovers of a killed write.
    if (auto swept = LocalDataProtection::removeLeftoverTemporaries(m_path, StoreFiles::trustedRootOf(m_path)); !swept)
        qCWarning(lcUsage, "event=leftovers_not_removed errno=%d", swept.error().code);
    StoreFiles::ReadResult status{};
    const auto data = StoreFiles::readFile(m_path, &status);
    if (status == StoreFiles::ReadResult::missing) return;
    std::optional<Stored> stored;
    if (data) stored = decode(*data);
    if (!stored) {
        // Kept for recovery by hand instead of being overwritten by the next save.
        m_setAsideFile = StoreFiles::setAside(m_path, m_clock.now());
        qCWarning(lcUsage, "event=usage_file_damaged set_aside=%d", m_setAsideFile ? 1 : 0);
        return;
    }
    m_allTime = stored->totals;
    m_reliabilityAllTime = stored->reliability;
    m_events = std::move(stored->events);
    if (pruneBefore(now.addSecs(-eventRetentionSeconds))) persist();
}

bool UsageStore::pruneBefore(const QDateTime& cutoff) {
    const auto removed = m_events.removeIf([&](const Event& event) { return event.date < cutoff; });
    return removed > 0;
}

void UsageStore::beginVoiceSession() {
    grow(m_allTime.voiceSessions, 1);
    grow(m_thisRun.voiceSessions, 1);
    Q_EMIT totalsChanged();
    persist();
}

void UsageStore::recordToolCall(const QString& name) {
    grow(m_allTime.toolCalls, 1);
    grow(m_thisRun.toolCalls, 1);
    Q_EMIT totalsChanged();
    appendEvent(Event::Kind::command, name, QUuid::createUuid());
}

void UsageStore::recordToolOutcome(const QJsonObject& result) {
    qint64 ReliabilityTotals::*counter = &ReliabilityTotals::confirmed;
    switch (TelemetryStore::classify(result).outcome) {
    case TelemetryStore::Outcome::ok: counter = &ReliabilityTotals::confirmed; break;
    case TelemetryStore::Outcome::failed: counter = &ReliabilityTotals::failed; break;
    case TelemetryStore::Outcome::pending: counter = &ReliabilityTotals::unverified; break;
    case TelemetryStore::Outcome::denied: counter = &ReliabilityTotals::protectedCalls; break;
    }
    grow(m_reliabilityAllTime.*counter, 1);
    grow(m_reliabilityThisRun.*counter, 1);
    Q_EMIT reliabilityChanged();
    persist();
}

void UsageStore::recordTurnUsage(const LiveTokenUsage& usage) {
    for (Totals* totals : {&m_allTime, &m_thisRun}) {
        grow(totals->audioInputTokens, usage.promptAudio);
        grow(totals->textInputTokens, usage.promptText);
        grow(totals->imageInputTokens, usage.promptImage);
        grow(totals->audioOutputTokens, usage.responseAudio);
        grow(totals->textOutputTokens, usage.responseText);
        grow(totals->turns, 1);
    }
    Q_EMIT totalsChanged();
    persist();
}

void UsageStore::recordTranscript(Event::Kind kind, const QString& text, const QUuid& id) {
    appendEvent(kind, text, id);
}

void UsageStore::resetTotals() {
    m_allTime = {};
    m_thisRun = {};
    m_reliabilityAllTime = {};
    m_reliabilityThisRun = {};
    Q_EMIT totalsChanged();
    Q_EMIT reliabilityChanged();
    persist();
}

bool UsageStore::clearActivityHistory() {
    m_events.clear();
    m_retentionTimer.cancel();
    Q_EMIT eventsChanged();
    return persistSynchronously();
}

void UsageStore::appendEvent(Event::Kind kind, const QString& text, const QUuid& id) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return;
    const QDateTime now = m_clock.now();
    pruneBefore(now.addSecs(-eventRetentionSeconds));
    const QString kept = leadingCharacters(trimmed, eventTextLimit);
    const auto match = std::find_if(m_events.begin(), m_events.end(),
                                    [&](const Event& event) { return event.id == id && event.kind == kind; });
    if (match != m_events.end()) {
        match->text = kept;
    } else {
        m_events.append(Event{id, now, kind, kept});
    }
    if (m_events.size() > eventLimit) m_events.remove(0, m_events.size() - eventLimit);
    Q_EMIT eventsChanged();
    persist();
    scheduleRetentionPrune(now);
}

QByteArray UsageStore::encode(const Snapshot& snapshot) {
    QJsonArray events;
    for (const Event& event : snapshot.events) {
        events.append(QJsonObject{
            {QStringLiteral("id"), uuidText(event.id)},
            {QStringLiteral("date"), StoreFiles::storedSeconds(event.date)},
            {QStringLiteral("kind"), rawValue(event.kind)},
            {QStringLiteral("text"), event.text},
        });
    }
    const QJsonObject root{
        {QStringLiteral("totals"), encodeCounters(snapshot.totals, totalsFields)},
        {QStringLiteral("events"), events},
        {QStringLiteral("reliability"), encodeCounters(snapshot.reliability, reliabilityFields)},
    };
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

void UsageStore::persist() {
    m_queue.async([taken = snapshot(), path = m_path] {
        if (auto written = LocalDataProtection::write(encode(taken), path, StoreFiles::trustedRootOf(path)); !written)
            qCWarning(lcUsage, "event=write_failed errno=%d", written.error().code);
    });
}

bool UsageStore::persistSynchronously() {
    bool saved = false;
    const Snapshot taken = snapshot();
    m_queue.sync([&] {
        auto written = LocalDataProtection::write(encode(taken), m_path, StoreFiles::trustedRootOf(m_path));
        if (!written) qCWarning(lcUsage, "event=write_failed errno=%d", written.error().code);
        saved = written.has_value();
    });
    return saved;
}

void UsageStore::waitForPendingWrites() {
    m_queue.sync([] {});
}

void UsageStore::scheduleRetentionPrune(const QDateTime& now) {
    m_retentionTimer.cancel();
    if (m_events.isEmpty()) return;
    const auto earliest = std::min_element(m_events.cbegin(), m_events.cend(),
                                           [](const Event& a, const Event& b) { return a.date < b.date; });
    const qint64 untilExpiry = now.msecsTo(earliest->date.addSecs(eventRetentionSeconds));
    const auto delay =
        std::clamp(std::chrono::milliseconds(untilExpiry) + minimumPruneDelay, minimumPruneDelay, maximumPruneDelay);
    m_retentionTimer.start(delay, [this] {
        const QDateTime current = m_clock.now();
        if (pruneBefore(current.addSecs(-eventRetentionSeconds))) {
            Q_EMIT eventsChanged();
            persist();
        }
        scheduleRetentionPrune(current);
    });
}

}  // namespace qm
