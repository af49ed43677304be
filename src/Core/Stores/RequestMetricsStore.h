#pragma once

#include <map>
#include <optional>

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include "Core/Execution/SerialWorkQueue.h"
#include "Core/Stores/RequestMetricSample.h"
#include "Foundation/Runtime/Clock.h"

namespace qm {

// Measures each user request from start to finish and keeps the newest 256
// finished ones in a JSON file. "now" arguments are uptime seconds, the same
// monotonic clock for every caller. Main thread only; the file is written on
// the store's serial queue.
class RequestMetricsStore final : public QObject {
    Q_OBJECT

public:
    static constexpr qsizetype limit = 256;
    static constexpr qsizetype openLimit = 128;

    // An empty path keeps the samples in memory only. Recording dates come
    // from the system clock unless a clock is given.
    explicit RequestMetricsStore(const QString& filePath, QObject* parent = nullptr);
    RequestMetricsStore(Clock& clock, const QString& filePath, QObject* parent = nullptr);
    ~RequestMetricsStore() override;

    const QList<RequestMetricSample>& samples() const { return m_samples; }
    qsizetype activeCount() const { return m_activeCount; }
    const QString& filePath() const { return m_filePath; }
    // Where an undecodable file was moved at start, if it was.
    const std::optional<QString>& setAsideFile() const { return m_setAsideFile; }

    void begin(const QString& id, const QString& source, double now);
    void markEndpoint(const QString& id, double now);
    void markEffect(const QString& id, bool verified, double now);
    void markFeedback(const QString& id, double now);
    void markPlannerStep(const QString& id, const QString& lane);
    void finish(const QString& id, RequestMetricOutcome outcome, double now);

    // Waits for every write queued so far; for orderly shutdown and tests.
    void waitForPendingWrites();

Q_SIGNALS:
    void samplesChanged();
    void activeCountChanged();

private:
    struct Active {
        QString source;
        double started = 0;
        std::optional<double> endpoint;
        std::optional<double> effect;
        std::optional<double> feedback;
        bool verifiedEffect = false;
        QMap<QString, qint64> plannerSteps;
    };

    void load();
    void persist();
    void setActiveCount();

    Clock& m_clock;
    const QString m_filePath;
    SerialWorkQueue m_diskQueue;
    QList<RequestMetricSample> m_samples;
    qsizetype m_activeCount = 0;
    std::map<QString, Active> m_active;
    std::optional<QString> m_setAsideFile;
};

}  // namespace qm
