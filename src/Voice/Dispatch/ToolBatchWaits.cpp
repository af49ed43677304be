// The batch's short, bounded waits for better evidence of what the user said.
#include <algorithm>
#include <functional>

#include "Foundation/Runtime/Clock.h"
#include "Foundation/Runtime/Logging.h"
#include "Orchestrator/Authority/StrictBinding.h"
#include "Voice/Dispatch/ToolBatch.h"
#include "Voice/Dispatch/VoiceToolCalls.h"
#include "Voice/Session/VoiceTurn.h"
#include "Voice/Session/VoiceTurns.h"
#include "Voice/Speech/LiveTranscriber.h"

QM_LOGGING_CATEGORY(lcToolBatchWaits, "voice")

namespace qm {

namespace {

using namespace std::chrono_literals;

constexpr auto kProviderEvidenceBudget = 1s;
constexpr double kProviderTranscriptStableSeconds = 0.18;

// The provider's transcript of `epoch` once it has stood still long enough; empty otherwise.
QString stableProviderTranscript(const VoiceTurn& turn, quint64 epoch, double now) {
    const ProviderTranscriptEvidenceAccumulator& evidence = turn.providerTranscriptEvidence();
    if (evidence.epoch != epoch || !evidence.lastUpdate ||
        now - *evidence.lastUpdate < kProviderTranscriptStableSeconds)
        return {};
    return evidence.text.trimmed();
}

}  // namespace

QCoro::Task<ToolBatch::Snapshot> ToolBatch::stabilizedAuthoritySnapshot(std::chrono::milliseconds localFinalTimeout) {
    const QString intent = m_start.intentText;
    if (m_start.intentIsFinal) co_return Snapshot{intent, true};
    std::chrono::nanoseconds budget;
    if (m_start.canAwaitLocalFinal)
        budget = std::max(localFinalTimeout, std::chrono::milliseconds::zero());
    else if (m_start.canAwaitProviderTranscript)
        budget = 750ms;
    else
        co_return Snapshot{intent, false};
    const quint64 epoch = m_start.authorityEpoch;
    const auto best = [&intent](const QString& candidate) {
        return Snapshot{candidate.isEmpty() ? intent : candidate, false};
    };
    Clock& clock = *m_calls->m_services.clock;
    // Monotonic: a wall-clock step must not stretch or cut the wait.
    const auto deadline = clock.uptime() + budget;
    QString candidate = m_start.initialLocalIntent;
    while (true) {
        if (!m_calls || isCancelled() || clock.uptime() >= deadline) co_return best(candidate);
        const VoiceTurn& turn = m_calls->m_host.turn();
        if (turn.epoch() != epoch) co_return Snapshot{intent, false};
        if (turn.provisionalFinalAuthorityEpoch() == epoch &&
            !turn.provisionalFinalAuthorityText().trimmed().isEmpty()) {
            qCInfo(lcToolBatchWaits) << "received delayed same-segment final after tool boundary";
            co_return Snapshot{turn.provisionalFinalAuthorityText().trimmed(), true};
        }
        const QString latest = turn.latestUserIntentText().trimmed();
        if (!latest.isEmpty() && !m_start.canAwaitLocalFinal) co_return Snapshot{latest, false};
        const QString fallback = !latest.isEmpty() ? latest : !candidate.isEmpty() ? candidate : intent;
        const QString witnessed = turn.locallyWitnessedAuthorityText().trimmed();
        if (turn.locallyWitnessedAuthorityEpoch() == epoch && !witnessed.isEmpty()) {
            if (turn.latestUserIntentIsFinal() && turn.finalUserAuthorityText() == witnessed) {
                qCInfo(lcToolBatchWaits) << "received final local transcript for action authority";
                co_return Snapshot{witnessed, true};
            }
            candidate = witnessed;
        } else {
            candidate = fallback;
        }
        const bool segmentOpen =
            turn.locallyWitnessedAuthoritySegment() &&
            m_calls->m_host.transcriber().currentSegmentIdentifier() == turn.locallyWitnessedAuthoritySegment();
        const bool keepWaiting =
            turn.completedUserIntentEpoch() != epoch || (m_start.canAwaitLocalFinal && segmentOpen);
        if (!keepWaiting) co_return best(candidate);
        QCoro::Task<bool> sleeping = clock.sleep(20ms, m_stop);
        co_await std::move(sleeping);
    }
}

QCoro::Task<QString> ToolBatch::stableProviderTranscriptWithin(std::chrono::milliseconds poll,
                                                               std::function<bool(const QString&)> accepts) {
    Clock& clock = *m_calls->m_services.clock;
    const auto started = clock.uptime();
    const quint64 epoch = m_start.authorityEpoch;
    while (true) {
        if (!m_calls || isCancelled() || clock.uptime() - started >= kProviderEvidenceBudget ||
            m_calls->m_host.turn().epoch() != epoch)
            co_return QString();
        const QString text = stableProviderTranscript(m_calls->m_host.turn(), epoch, m_calls->m_host.uptimeSeconds());
        if (!text.isEmpty() && accepts(text)) co_return text;
        QCoro::Task<bool> sleeping = clock.sleep(poll, m_stop);
        co_await std::move(sleeping);
    }
}

QCoro::Task<QString> ToolBatch::providerAuthorityEvidence(QList<ToolSurface::ResolvedToolCall> mediaCalls) {
    return stableProviderTranscriptWithin(30ms, [mediaCalls = std::move(mediaCalls)](const QString& text) {
        return std::any_of(mediaCalls.cbegin(), mediaCalls.cend(), [&text](const ToolSurface::ResolvedToolCall& call) {
            return IntentAuthority::mediaQueryIsStrictlyBound(call.args, text, false);
        });
    });
}

QCoro::Task<QString> ToolBatch::stableProviderEffectAuthorityEvidence() {
    return stableProviderTranscriptWithin(50ms, [](const QString&) { return true; });
}

void ToolBatch::finishProviderMediaEvidenceWait() {
    if (m_calls->m_host.turn().finishMediaEvidenceWait(m_start.authorityEpoch))
        m_calls->m_parts.turns.flushPendingUserTranscript();
}

}  // namespace qm
