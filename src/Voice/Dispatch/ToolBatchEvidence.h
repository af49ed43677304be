#pragma once

#include <chrono>
#include <functional>
#include <stop_token>

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include "Orchestrator/Tools/ToolSurface.h"

namespace qm {

class Clock;
class VoiceTurn;
struct ToolBatchStart;

// A batch's short, bounded waits for better evidence of what the user said: the local
// final words, the provider's transcript of the same turn. Each wait ends at once when its
// stop is requested, the turn moves on or the session is gone. Main thread.
class ToolBatchEvidence {
public:
    // What the waits read of the session that owns the batch. Nothing but `sessionPresent`
    // is asked once that is false.
    class Host {
    public:
        virtual bool sessionPresent() const = 0;
        virtual const VoiceTurn& turn() const = 0;
        virtual Clock& clock() const = 0;
        // The local speech segment the turn's witnessed words came from is still open.
        virtual bool witnessedSegmentOpen() const = 0;
        // That segment's final is still to come: it is open, or closed and being heard out.
        virtual bool witnessedFinalDue() const = 0;
        virtual double uptimeSeconds() const = 0;
        // The user is told (or no longer) that the call waits for the final of their words.
        virtual void showAwaitingFinalWords(bool waiting) = 0;

    protected:
        ~Host() = default;
    };

    // The user's authority the batch starts from.
    struct Snapshot {
        QString text;
        bool isFinal = false;
    };

    // The longest a call waits for the final of the utterance its words came from, where the
    // segment is still being heard. Whisper's run over it takes a few hundred milliseconds, two
    // seconds where a larger model hears it again, and several on a machine busy elsewhere;
    // the streaming partials judged instead mostly refuse what was said, so the wait is long
    // and the user is told meanwhile. Past it, a recogniser that hangs holds up nothing.
    static constexpr std::chrono::milliseconds localFinalPatience{8000};
    // What the pill says while a call waits for the final of the user's words.
    static QString awaitingFinalWordsHint();

    // `host` outlives this.
    ToolBatchEvidence(Host& host, const ToolBatchStart& start);

    // The user's words once they are final or the wait is over: at most `localFinalTimeout`
    // when no final of the words is still to come, up to `localFinalPatience` while the
    // segment they came from is still being heard.
    QCoro::Task<Snapshot> stabilizedAuthoritySnapshot(std::chrono::milliseconds localFinalTimeout,
                                                      std::stop_token stop);
    // The provider's transcript once it binds one of the media calls; empty when none does in time.
    QCoro::Task<QString> providerAuthorityEvidence(QList<ToolSurface::ResolvedToolCall> mediaCalls,
                                                   std::stop_token stop);
    QCoro::Task<QString> stableProviderEffectAuthorityEvidence(std::stop_token stop);

private:
    // The provider's transcript of the batch's turn once it has stood still and `accepts` it;
    // empty after a second, a new turn or the stop.
    QCoro::Task<QString> stableProviderTranscriptWithin(std::chrono::milliseconds poll,
                                                        std::function<bool(const QString&)> accepts,
                                                        std::stop_token stop);

    Host& m_host;
    quint64 m_epoch = 0;
    QString m_intentText;
    bool m_intentIsFinal = false;
    QString m_initialLocalIntent;
    bool m_canAwaitLocalFinal = false;
    bool m_canAwaitProviderTranscript = false;
};

}  // namespace qm
