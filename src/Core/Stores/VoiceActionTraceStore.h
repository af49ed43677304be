#pragma once

#include <optional>

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

namespace qm {

class Clock;

enum class VoiceActionTraceStage {
    inputAccepted,
    localPartialAvailable,
    endpointCommitted,
    providerToolSelected,
    semanticPlanReady,
    authorityReady,
    adapterEntered,
    effectCommitted,
    effectVerified,
    feedbackVisible,
    completed,
};
enum class VoiceActionTraceSource { speech, typed, providerTranscript, computerUseContinuation };
enum class VoiceActionTraceOutcome { verified, committed, pending, needsUser, denied, failed, cancelled, superseded };

QString rawValue(VoiceActionTraceStage stage);
QString rawValue(VoiceActionTraceSource source);
QString rawValue(VoiceActionTraceOutcome outcome);

struct VoiceActionTraceEvent {
    VoiceActionTraceStage stage = VoiceActionTraceStage::inputAccepted;
    double uptime = 0;
    friend bool operator==(const VoiceActionTraceEvent&, const VoiceActionTraceEvent&) = default;
};

struct VoiceActionTraceSnapshot {
    QUuid id;
    VoiceActionTraceSource source = VoiceActionTraceSource::speech;
    std::optional<QString> action;
    std::optional<VoiceActionTraceOutcome> outcome;
    QList<VoiceActionTraceEvent> events;

    std::optional<double> firstUptime(VoiceActionTraceStage stage) const;
    // Whole milliseconds, halves away from zero; none when a stage is missing or
    // `to` came before `from`.
    std::optional<qint64> latencyMilliseconds(VoiceActionTraceStage from, VoiceActionTraceStage to) const;
    friend bool operator==(const VoiceActionTraceSnapshot&, const VoiceActionTraceSnapshot&) = default;
};

// The stage-by-stage timing of each voice request, from accepted input to a
// finished action, with one latency line per finished trace. Diagnostic only:
// nothing decides anything from a trace and nothing is persisted. Times are the
// clock's monotonic uptime in seconds. Main thread only.
class VoiceActionTraceStore : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype recentLimit = 256;

    explicit VoiceActionTraceStore(Clock& clock, QObject* parent = nullptr);

    QUuid begin(VoiceActionTraceSource source, std::optional<double> now = std::nullopt);
    void mark(const std::optional<QUuid>& id, VoiceActionTraceStage stage,
              const std::optional<QString>& action = std::nullopt, std::optional<double> now = std::nullopt);
    void recordResult(const std::optional<QUuid>& id, const std::optional<QString>& action, const QJsonObject& result,
                      bool effectful, std::optional<double> now = std::nullopt);
    void finish(const std::optional<QUuid>& id, VoiceActionTraceOutcome outcome,
                const std::optional<QString>& action = std::nullopt, std::optional<double> now = std::nullopt);

    bool isActive(const QUuid& id) const { return m_active.contains(id); }
    const QList<VoiceActionTraceSnapshot>& recent() const { return m_recent; }

    // Tool names qualify; free text (spaces, slashes, over 80 characters) does not.
    static bool isAcceptedAction(const QString& action);
    static QString latencyLine(const VoiceActionTraceSnapshot& snapshot);

Q_SIGNALS:
    // Every mark, also of a stage already reached.
    void stageMarked(const QUuid& id, qm::VoiceActionTraceStage stage, double uptime);

private:
    struct ActiveTrace {
        QUuid id;
        VoiceActionTraceSource source = VoiceActionTraceSource::speech;
        std::optional<QString> action;
        QList<VoiceActionTraceEvent> events;
    };

    double uptimeNow(std::optional<double> now) const;

    Clock& m_clock;
    QHash<QUuid, ActiveTrace> m_active;
    QList<VoiceActionTraceSnapshot> m_recent;
};

}  // namespace qm
