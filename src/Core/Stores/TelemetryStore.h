#pragma once

#include <optional>

#include <QDateTime>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QString>

#include "Core/Stores/Analytics.h"
#include "Foundation/Runtime/Clock.h"

namespace qm {

// Anonymous daily counters of tool calls (how each ended, why it failed, how
// long it took), kept in the user defaults and sent once per finished UTC day
// to the maker's service. Counting and sending happen only when the user has
// allowed analytics. Main thread only.
class TelemetryStore : public QObject {
    Q_OBJECT

public:
    // In this order: the usage store maps them by it.
    enum class Outcome { ok, failed, pending, denied };

    struct Classification {
        Outcome outcome = Outcome::ok;
        std::optional<QString> reason;
        bool operator==(const Classification&) const = default;
    };

    struct ToolCounters {
        qint64 n = 0;
        qint64 ok = 0;
        qint64 fail = 0;
        qint64 pending = 0;
        qint64 denied = 0;
        QMap<QString, qint64> reasons;
        QMap<QString, qint64> lat;
        bool operator==(const ToolCounters&) const = default;
    };
    using DayCounters = QMap<QString, ToolCounters>;  // by tool name
    using Days = QMap<QString, DayCounters>;          // by "yyyy-MM-dd" (UTC)

    static constexpr char defaultsKey[] = "telemetryDays";
    static constexpr qsizetype maxToolsPerUpload = 80;

    // On the system clock, with the services given to Analytics::configure().
    explicit TelemetryStore(QObject* parent = nullptr);
    TelemetryStore(Clock& clock, Analytics::Services services, QObject* parent = nullptr);

    void record(const QString& tool, const QJsonObject& result, qint64 durationMs);
    // Sends pending days now and every hour after.
    void start();
    // Starts one upload per finished, non-empty day; today is never sent.
    void flushPendingDays();

    const Days& days() const;

    static Classification classify(const QJsonObject& result);
    static QString reasonCategory(const QString& loweredError);
    static QString latencyBucket(qint64 durationMs);
    static QString dayKey(const QDateTime& when);
    // The upload body of one day: its 80 most-called tools.
    static QJsonObject payload(const QString& day, const DayCounters& tools, const QString& appVersion,
                               const QString& os);
    static QString osVersion();

Q_SIGNALS:
    // First in every record(), whether or not analytics are allowed.
    void resultRecorded(const QJsonObject& result);
    // After each upload attempt; `delivered` when the service took the day.
    void dayUploadFinished(const QString& day, bool delivered);
    // Every call handed to record(), whether or not analytics are allowed.
    void callRecorded(const QString& tool, const QJsonObject& result, qint64 durationMs);

private:
    Analytics::Services services() const;
    bool optedOut() const;
    // Reads the stored counters once the user defaults are known.
    void ensureLoaded() const;
    void persist();
    void scheduleFlush();

    Clock& m_clock;
    std::optional<Analytics::Services> m_services;  // else Analytics::services()
    mutable Days m_days;
    mutable bool m_loaded = false;
    ScopedTimer m_flushTimer;
};

}  // namespace qm
