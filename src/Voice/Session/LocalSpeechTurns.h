#pragma once

#include <QObject>
#include <QSet>
#include <QString>

#include "Core/AppShell/AppState.h"
#include "Core/AppShell/VoicePhase.h"
#include "DispatchAuthority/Authority/LocalSpeechFinalSequenceAccumulator.h"
#include "DispatchAuthority/Authority/RetiredLocalAuthoritySegments.h"
#include "Voice/Session/VoiceSessionFacts.h"
#include "Voice/Session/VoiceSessionRecords.h"
#include "Voice/Session/VoiceSessionServices.h"

namespace qm {

class AssistantCaption;
class AudioPipeline;
class LiveTranscriber;
class VoiceBargeIn;
class VoiceTurns;
class VoiceUserCaptionPresenter;
class VoiceTurn;

// Turns from the on-device recogniser: partials and finals of a segment, the quiet window that
// makes them final, and the words that authorise what the user asked. Main thread only; owned
// by the session.
class LocalSpeechTurns : public QObject {
    Q_OBJECT
public:
    // What on-device turns need from the session that owns them.
    class Host : public VoiceSessionFacts {
    public:
        virtual void publishUsingLocalCaptions(bool using_) = 0;
        virtual VoiceUserCaptionPresenter& userCaptionPresenter() = 0;
        virtual AudioPipeline& audio() const = 0;
        virtual LiveTranscriber& transcriber() const = 0;
        virtual VoiceTurn& turn() = 0;
        virtual const QString& toolConversationID() const = 0;

    protected:
        ~Host() = default;
    };
    // The sibling parts the user's words go on to; made after these turns, so attached once
    // they exist.
    struct Parts {
        VoiceBargeIn* bargeIn = nullptr;
        AssistantCaption* caption = nullptr;
        VoiceTurns* turns = nullptr;
    };

    LocalSpeechTurns(Host& host, Clock& clock, AppState& state, VoiceSessionServices& services);
    void attach(Parts parts) { m_parts = parts; }
    void beginSession();

    // On-device recogniser results.
    void handleLocalSpeechRecognition(const QString& text, bool isFinal, qint64 segment,
                                      bool debugBypassCaptionAuthorization = false);
    // Local speech and epochs.
    bool localSequenceContinues(qint64 segment, double now) const;
    void scheduleLocalSpeechFinalFlush(Nanoseconds delay);
    void finalizePendingLocalSpeechSequence(const QString& reason);
    void resetLocalSpeechFinalSequence();
    void recordFinalUserTurnForReferences(const QString& text);
    // A committed user turn makes spoken confirmations of four or more turns ago stale.
    void retirePendingVoiceConfirmationIfNeeded();
    void bindLocallyWitnessedInputTranscriptIfNeeded();
    void validateProvisionalTerminalActions(const QString& text);
    void maybeStartDirectLocalAction(const QString& text);
    void handleRecognizerUnavailable(int reason);
    void retireSegment(std::optional<qint64> segment) { m_retiredLocalAuthoritySegments.retire(segment); }
    // Releasing push-to-talk ends the user's turn: words waiting are final now.
    void endPushToTalkTurn();
    void markProviderTurnBoundary(qint64 segment) { m_providerTurnBoundarySpeechSegments.insert(segment); }
    bool isProviderTurnBoundary(qint64 segment) const { return m_providerTurnBoundarySpeechSegments.contains(segment); }
    bool finalSequenceBelongsTo(quint64 epoch) const { return m_localSpeechFinalSequence.epoch == epoch; }

Q_SIGNALS:
    // The session must end; `caller` and `line` name where, for the log.
    void deactivationNeeded(const char* caller, int line);
    // A notice the user is told of.
    void infoToShow(const QString& title, const QString& message);
    // The user's final words of a request the session goes on to answer; the receipts'
    // language follows them.
    void requestWordsSettled(const QString& text);

private:
    Host& m_host;
    Parts m_parts;
    Clock& m_clock;
    AppState& m_state;
    VoiceSessionServices& m_services;
    LocalSpeechFinalSequenceAccumulator m_localSpeechFinalSequence;
    VoiceTaskSlot m_localSpeechFinalFlushTask;
    RetiredLocalAuthoritySegments m_retiredLocalAuthoritySegments;
    QSet<qint64> m_providerTurnBoundarySpeechSegments;
    QSet<qint64> m_pushToTalkCommittedSegments;
};

}  // namespace qm
