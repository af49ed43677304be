#pragma once

#include <optional>
#include <utility>

#include <QObject>
#include <QString>
#include <QUuid>

#include "Core/AppShell/AppState.h"
#include "Core/AppShell/VoicePhase.h"
#include "Core/Stores/LiveTokenUsage.h"
#include "Core/Stores/RequestMetricSample.h"
#include "Core/Stores/VoiceActionTraceStore.h"
#include "Voice/Session/VoiceSessionFacts.h"
#include "Voice/Session/VoiceSessionRecords.h"
#include "Voice/Session/VoiceSessionServices.h"
#include "Voice/Session/VoiceTurn.h"

namespace qm {

class AssistantCaption;
class AssistantSpeech;
class AudioPipeline;
class LiveTranscriber;
class LocalSpeechTurns;
class TypedCommands;
class VoiceUserCaptionPresenter;

// The recognition segment the live transcriber has open, if it listens.
std::optional<qint64> openRecognizerSegment(const LiveTranscriber& transcriber);

// The user's turns as the provider hears them: input transcripts, the epoch a turn starts,
// what is saved to the conversation log, turn completion, token usage and the request metric.
// Main thread only; owned by the session.
class VoiceTurns : public QObject {
    Q_OBJECT
public:
    // What the turns need from the session that owns them.
    class Host : public VoiceSessionFacts {
    public:
        virtual void setVoicePhase(const VoicePhase& phase) = 0;
        virtual VoiceUserCaptionPresenter& userCaptionPresenter() = 0;
        virtual AudioPipeline& audio() const = 0;
        virtual LiveTranscriber& transcriber() const = 0;
        virtual VoiceTurn& turn() = 0;

    protected:
        ~Host() = default;
    };
    // The sibling parts a new or finished turn settles; some are made after the turns, so all
    // are attached once they exist.
    struct Parts {
        LocalSpeechTurns* localSpeech = nullptr;
        AssistantCaption* caption = nullptr;
        AssistantSpeech* speech = nullptr;
        TypedCommands* typed = nullptr;
    };

    VoiceTurns(Host& host, Clock& clock, AppState& state, VoiceSessionServices& services);
    void attach(Parts parts) { m_parts = parts; }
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
    void recordUsage(const LiveTokenUsage& usage) { m_pendingTurnUsage = usage; }
    std::optional<qint64> recognizerOpenSegment() const;
    bool ownedWorkOrToolsBusy() const;
    RequestMetricOutcome settledMetricOutcome() const;
    void handleAssistantTurnComplete();
    std::optional<PendingProviderToolContinuation> validPendingProviderToolContinuation();
    void scheduleMetricSettlementAfterContinuationWindow();
    void commitTurnUsage();
    // Ends the last request as it went once it was answered and no work of its own runs.
    void settleAnsweredRequest();
    void finishRequestMetric(RequestMetricOutcome outcome);
    // Opens the next user-intent epoch. A batch of the model that opens it keeps the
    // running request: its metric stays open and its action trace follows the new epoch.
    // `suspendingComputerUse`: a user turn, which the owned computer-use task waits for;
    // `providerBookkeeping`: the provider's own boundary, which keeps the goal fences.
    void advanceUserIntentEpoch(bool preserveVoiceActionTrace = false, bool suspendingComputerUse = false,
                                bool providerBookkeeping = false);
    const QString& pendingUserTranscript() const { return m_pendingUserTranscript; }
    QString takePendingUserTranscript() { return std::exchange(m_pendingUserTranscript, QString()); }
    void beginVoiceActionTrace(VoiceActionTraceSource source);
    // Makes the trace and metric `id`, begun before this turn, the turn's own; what was
    // active is superseded as by beginVoiceActionTrace.
    void continueVoiceActionTrace(const QUuid& id);
    void handleTraceStage(const QUuid& id, VoiceActionTraceStage stage, double uptime);

Q_SIGNALS:
    // A new user turn began: what belonged to the one before it no longer applies.
    // Before the epoch moves on, with the flags of the advance.
    void userIntentEpochAdvancing(bool suspendingComputerUse, bool providerBookkeeping);
    // After it moved on; `userTurn`: the user's own new words opened it.
    void userIntentEpochAdvanced(bool userTurn);

private:
    Host& m_host;
    Parts m_parts;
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
