#pragma once

#include <QObject>
#include <QSet>
#include <QString>

#include "Core/AppShell/AppState.h"
#include "DispatchAuthority/Authority/LocalSpeechFinalSequenceAccumulator.h"
#include "DispatchAuthority/Authority/RetiredLocalAuthoritySegments.h"
#include "Voice/Session/VoiceSessionRecords.h"
#include "Voice/Session/VoiceSessionServices.h"

namespace qm {

class VoiceSession;

// Turns from the on-device recogniser: partials and finals of a segment, the quiet window that
// makes them final, and the words that authorise what the user asked. Main thread only; owned
// by the session.
class LocalSpeechTurns : public QObject {
public:
    explicit LocalSpeechTurns(VoiceSession& session);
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
    void bindLocallyWitnessedInputTranscriptIfNeeded();
    void validateProvisionalTerminalActions(const QString& text);
    void maybeStartDirectLocalAction(const QString& text);
    void handleRecognizerUnavailable(int reason);
    void retireSegment(std::optional<qint64> segment) { m_retiredLocalAuthoritySegments.retire(segment); }

private:
    friend class AssistantSpeech;
    friend class VoiceSession;
    friend class VoiceTurns;

    VoiceSession& m_session;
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
