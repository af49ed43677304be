#pragma once

#include <optional>

#include <QObject>
#include <QString>
#include <QUuid>

#include "Core/AppShell/AppState.h"
#include "Core/Stores/LiveTokenUsage.h"
#include "Core/Stores/RequestMetricSample.h"
#include "Voice/Session/VoiceActionTraceStore.h"
#include "Voice/Session/VoiceSessionRecords.h"
#include "Voice/Session/VoiceSessionServices.h"
#include "Voice/Session/VoiceTurn.h"

namespace qm {

class VoiceSession;

// The user's turns as the provider hears them: input transcripts, the epoch a turn starts,
// what is saved to the conversation log, turn completion, token usage and the request metric.
// Main thread only; owned by the session.
class VoiceTurns : public QObject {
public:
    explicit VoiceTurns(VoiceSession& session);
    void beginSession();

    // Turns.
    void handleInputTranscript(const QString& fragment);
    void replaceUserCaptionWithProviderTranscriptIfAvailable(bool mayBelongToFinalizedLine);
    void beginEpochProvenByNewAssistantAudio();
    void appendUserTranscript(const QString& text);
    void persistUserTranscript(const QString& text, bool isFinal, bool providerTranscription);
    void flushPendingUserTranscript();
    void flushTurnTranscripts();
    void setPendingModelTranscript(const QString& text) { m_pendingModelTranscript = text; }
    std::optional<double> lastInputTranscriptUptime() const { return m_lastInputTranscriptUptime; }
    std::optional<qint64> recognizerOpenSegment() const;
    bool ownedWorkOrToolsBusy() const;
    RequestMetricOutcome settledMetricOutcome() const;
    void handleAssistantTurnComplete();
    std::optional<PendingProviderToolContinuation> validPendingProviderToolContinuation();
    void scheduleMetricSettlementAfterContinuationWindow();
    void commitTurnUsage();
    void finishRequestMetric(RequestMetricOutcome outcome);
    void advanceUserIntentEpoch();
    void beginVoiceActionTrace(VoiceActionTraceSource source);
    void handleTraceStage(const QUuid& id, VoiceActionTraceStage stage, double uptime);

private:
    friend class VoiceSession;

    VoiceSession& m_session;
    Clock& m_clock;
    AppState& m_state;
    VoiceSessionServices& m_services;
    QString m_pendingUserTranscript;
    QString m_pendingModelTranscript;
    std::optional<UserTranscriptRecord> m_userTranscriptRecord;
    VoiceTaskSlot m_metricSettlementTask;
    std::optional<LiveTokenUsage> m_pendingTurnUsage;
    std::optional<QDateTime> m_lastInputTranscriptAt;
    std::optional<double> m_lastInputTranscriptUptime;
};

}  // namespace qm
