#pragma once

#include <optional>

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include "Core/Execution/SerialWorkQueue.h"
#include "Core/Stores/LiveTokenUsage.h"
#include "Foundation/Runtime/Clock.h"

namespace qm {

// Usage counters (all time and this run), tool-call reliability and a short
// activity log for the settings sheet, saved to "usage.json" in the support
// folder. Main thread only; the file is written on the store's serial queue.
class UsageStore final : public QObject {
    Q_OBJECT

public:
    struct Totals {
        qint64 audioInputTokens = 0;
        qint64 textInputTokens = 0;
        qint64 imageInputTokens = 0;
        qint64 audioOutputTokens = 0;
        qint64 textOutputTokens = 0;
        qint64 turns = 0;
        qint64 toolCalls = 0;
        qint64 voiceSessions = 0;
        bool operator==(const Totals&) const = default;
    };

    struct ReliabilityTotals {
        qint64 confirmed = 0;
        qint64 failed = 0;
        qint64 protectedCalls = 0;  // "protected" in the file
        qint64 unverified = 0;
        bool operator==(const ReliabilityTotals&) const = default;
    };

    struct Event {
        enum class Kind { command, user, tandrel };
        QUuid id;
        QDateTime date;
        Kind kind = Kind::command;
        QString text;
        bool operator==(const Event&) const = default;
    };

    static constexpr qsizetype eventTextLimit = 300;  // user-perceived characters
    static constexpr qsizetype eventLimit = 500;
    static constexpr qint64 eventRetentionSeconds = 2'592'000;  // 30 days

    // On the system clock, in MemoryStore::supportDirectory().
    explicit UsageStore(const QDateTime& now, QObject* parent = nullptr);
    UsageStore(Clock& clock, const QDateTime& now, const QString& supportFolder, QObject* parent = nullptr);
    ~UsageStore() override;

    const Totals& allTime() const { return m_allTime; }
    const Totals& thisRun() const { return m_thisRun; }
    const ReliabilityTotals& reliabilityAllTime() const { return m_reliabilityAllTime; }
    const ReliabilityTotals& reliabilityThisRun() const { return m_reliabilityThisRun; }
    const QList<Event>& events() const { return m_events; }
    // Where an undecodable "usage.json" was moved at start, if it was.
    const std::optional<QString>& setAsideFile() const { return m_setAsideFile; }

    void beginVoiceSession();
    void recordToolCall(const QString& name);
    void recordToolOutcome(const QJsonObject& result);
    void recordTurnUsage(const LiveTokenUsage& usage);
    void recordTranscript(Event::Kind kind, const QString& text, const QUuid& id);
    void resetTotals();
    // Empties the activity log and saves it before returning; false when the
    // save failed (the log stays empty in memory).
    bool clearActivityHistory();

    // Waits for every write queued so far; for orderly shutdown and tests.
    void waitForPendingWrites();

    static QString filePath(const QString& supportFolder);

Q_SIGNALS:
    void totalsChanged();
    void reliabilityChanged();
    void eventsChanged();

private:
    void load(const QDateTime& now);
    void appendEvent(Event::Kind kind, const QString& text, const QUuid& id);
    bool pruneBefore(const QDateTime& cutoff);
    // What a save writes, taken on the main thread; the values are shared, not copied, so
    // taking one costs little and the encoding runs on the queue.
    struct Snapshot {
        Totals totals;
        QList<Event> events;
        ReliabilityTotals reliability;
    };
    Snapshot snapshot() const { return {m_allTime, m_events, m_reliabilityAllTime}; }
    static QByteArray encode(const Snapshot& snapshot);
    void persist();
    bool persistSynchronously();
    void scheduleRetentionPrune(const QDateTime& now);

    Clock& m_clock;
    const QString m_path;
    SerialWorkQueue m_queue;
    ScopedTimer m_retentionTimer;
    Totals m_allTime;
    Totals m_thisRun;
    ReliabilityTotals m_reliabilityAllTime;
    ReliabilityTotals m_reliabilityThisRun;
    QList<Event> m_events;
    std::optional<QString> m_setAsideFile;
};

// The kind's name in the usage file and to views: "command", "user" or "tandrel".
QString rawValue(UsageStore::Event::Kind kind);

}  // namespace qm
