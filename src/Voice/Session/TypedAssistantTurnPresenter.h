#pragma once

#include <functional>
#include <optional>
#include <stop_token>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include "Voice/Live/GeminiLiveEvent.h"

namespace qm {

class AppState;
class Clock;

// How long a typed response may stay silent, in seconds of monotonic uptime.
struct TypedResponseLivenessPolicy {
    double inactivityLimit = 90;
    double completionGrace = 120;
    double maximumResponseDuration = 900;
    std::optional<double> startedAt;
    std::optional<double> lastProgressAt;
    bool generationCompleted = false;
    double observedAudioDuration = 0;
};

// The typed request that started the assistant, waiting for it to be ready.
struct TypedAssistantActivationGate {
    struct Pending {
        QString text;
        qint64 sessionGeneration = 0;
    };
    std::optional<Pending> pending;
};

// The last tool result that asked the typed user something.
struct TypedSubmissionTurnBoundary {
    std::optional<quint64> questionEpoch;
    std::optional<qint64> questionGeneration;
    void record(const QJsonObject& result, quint64 epoch, qint64 generation);
};

struct TypedConfirmationPresentation {
    QUuid id;
    QString question;
    quint64 captionClearGeneration = 0;
    friend bool operator==(const TypedConfirmationPresentation&, const TypedConfirmationPresentation&) = default;
};

struct TypedConfirmationPresentationState {
    std::optional<TypedConfirmationPresentation> presentation;
    std::optional<QString> token;
    std::optional<quint64> epoch;
    std::optional<qint64> generation;
    void record(const QJsonObject& result, quint64 epoch, qint64 generation, quint64 captionClearGeneration);
};

// One typed turn of a text-only session: the assistant's text as it arrives, a
// liveness watchdog and the closing summary. Presents what the session feeds it
// and decides nothing about tools. Main thread only.
class TypedAssistantTurnPresenter : public QObject {
public:
    TypedAssistantTurnPresenter(AppState& state, Clock& clock, TypedResponseLivenessPolicy liveness,
                                double checkInterval, QObject* parent = nullptr);
    ~TypedAssistantTurnPresenter() override;

    std::function<void()> onResponseStalled;
    std::function<bool()> waitingOnLocalWork;

    void beginUserTurn(const QString& text);
    bool receive(const GeminiLiveEvent::ServerContent& batch, bool recordProgress);
    void observeProviderProgress(const GeminiLiveEvent::ServerContent& batch);
    void appendAssistant(const QString& text);
    // `outcome` is a request-metric outcome's raw value; true when a summary was appended.
    bool settleToolFeedback(const QString& outcome);
    void fail(const QString& message);
    void cancel();
    void recordToolResult(const QJsonObject& result);
    // The application told the results so far itself: they need no words of the model.
    void markLocalFeedback() { m_localFeedbackRevision = m_toolResultRevision; }

    const QString& assistantText() const { return m_assistantText; }
    bool isAwaitingResponse() const { return m_isAwaitingResponse; }
    bool hasVerifiedToolGoal() const { return m_hasVerifiedToolGoal; }
    bool locallyTerminated = false;
    const TypedResponseLivenessPolicy& liveness() const { return m_liveness; }

private:
    double now() const;
    void startLivenessMonitor();
    friend QCoro::Task<> runTypedTurnLiveness(QPointer<TypedAssistantTurnPresenter> self, QUuid generation,
                                              std::stop_token stop);

    AppState& m_state;
    Clock& m_clock;
    TypedResponseLivenessPolicy m_liveness;
    const double m_checkInterval;
    QString m_assistantText;
    bool m_isAwaitingResponse = false;
    bool m_livenessRunning = false;
    QUuid m_livenessGeneration = QUuid::createUuid();
    std::optional<std::stop_source> m_livenessStop;
    quint64 m_toolResultRevision = 0;
    std::optional<quint64> m_assistantFeedbackRevision;
    std::optional<quint64> m_localFeedbackRevision;
    bool m_toolStepFailed = false;
    bool m_toolStepNeedsUser = false;
    bool m_toolStepRefusedAsAsked = false;
    // A call the gate refused although the words did not say not to.
    bool m_toolStepDenied = false;
    // A step that succeeded with its effect committed.
    bool m_toolStepActed = false;
    bool m_toolStepUnverified = false;
    bool m_hasVerifiedToolGoal = false;
    bool m_completionFeedbackSettled = false;
    // The model's turn ended and closed its caption line.
    bool m_captionTurnEnded = false;
};

}  // namespace qm
