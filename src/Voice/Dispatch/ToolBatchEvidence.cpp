#include "Voice/Dispatch/ToolBatchEvidence.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

#include "Foundation/Runtime/Clock.h"
#include "Foundation/Runtime/Logging.h"
#include "Orchestrator/Authority/StrictBinding.h"
#include "Voice/Dispatch/ToolBatchValues.h"
#include "Voice/Session/VoiceTurn.h"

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

// Chosen in a plain function: GCC 12 destroys the temporaries of a conditional expression
// inside a coroutine twice.
QString firstNonEmpty(std::initializer_list<QString> texts) {
    for (const QString& text : texts)
        if (!text.isEmpty()) return text;
    return texts.size() ? *(texts.end() - 1) : QString();
}

}  // namespace

QString ToolBatchEvidence::awaitingFinalWordsHint() { return QStringLiteral("Hearing what you said…"); }

ToolBatchEvidence::ToolBatchEvidence(Host& host, const ToolBatchStart& start)
    : m_host(host),
      m_epoch(start.authorityEpoch),
      m_intentText(start.intentText),
      m_intentIsFinal(start.intentIsFinal),
      m_initialLocalIntent(start.initialLocalIntent),
      m_canAwaitLocalFinal(start.canAwaitLocalFinal),
      m_canAwaitProviderTranscript(start.canAwaitProviderTranscript) {}

QCoro::Task<ToolBatchEvidence::Snapshot> ToolBatchEvidence::stabilizedAuthoritySnapshot(
    std::chrono::milliseconds localFinalTimeout, std::stop_token stop) {
    const QString intent = m_intentText;
    if (m_intentIsFinal) co_return Snapshot{intent, true};
    std::chrono::nanoseconds budget;
    if (m_canAwaitLocalFinal)
        budget = std::max(localFinalTimeout, std::chrono::milliseconds::zero());
    else if (m_canAwaitProviderTranscript)
        budget = 750ms;
    else
        co_return Snapshot{intent, false};
    const quint64 epoch = m_epoch;
    const auto best = [&intent](const QString& candidate) {
        return Snapshot{candidate.isEmpty() ? intent : candidate, false};
    };
    Clock& clock = m_host.clock();
    // Monotonic: a wall-clock step must not stretch or cut the wait.
    const auto started = clock.uptime();
    const auto deadline = started + budget;
    const auto patience = started + std::max<std::chrono::nanoseconds>(budget, localFinalPatience);
    QString candidate = m_initialLocalIntent;
    bool told = false;
    const auto done = [&](Snapshot snapshot) {
        if (told && m_host.sessionPresent()) m_host.showAwaitingFinalWords(false);
        return snapshot;
    };
    while (true) {
        if (!m_host.sessionPresent() || stop.stop_requested()) co_return done(best(candidate));
        const VoiceTurn& turn = m_host.turn();
        if (turn.epoch() != epoch) co_return done(Snapshot{intent, false});
        if (turn.provisionalFinalAuthorityEpoch() == epoch &&
            !turn.provisionalFinalAuthorityText().trimmed().isEmpty()) {
            qCInfo(lcToolBatchWaits, "received delayed same-segment final after tool boundary waited_ms=%lld",
                   static_cast<long long>(
                       std::chrono::duration_cast<std::chrono::milliseconds>(clock.uptime() - started).count()));
            co_return done(Snapshot{turn.provisionalFinalAuthorityText().trimmed(), true});
        }
        const QString latest = turn.latestUserIntentText().trimmed();
        if (!latest.isEmpty() && !m_canAwaitLocalFinal) co_return done(Snapshot{latest, false});
        const QString fallback = firstNonEmpty({latest, candidate, intent});
        const QString witnessed = turn.locallyWitnessedAuthorityText().trimmed();
        if (turn.locallyWitnessedAuthorityEpoch() == epoch && !witnessed.isEmpty()) {
            if (turn.latestUserIntentIsFinal() && turn.finalUserAuthorityText() == witnessed) {
                qCInfo(lcToolBatchWaits, "received final local transcript for action authority waited_ms=%lld",
                       static_cast<long long>(
                           std::chrono::duration_cast<std::chrono::milliseconds>(clock.uptime() - started).count()));
                co_return done(Snapshot{witnessed, true});
            }
            candidate = witnessed;
        } else {
            candidate = fallback;
        }
        const bool finalDue = m_canAwaitLocalFinal && m_host.witnessedFinalDue();
        const bool keepWaiting =
            turn.completedUserIntentEpoch() != epoch || (m_canAwaitLocalFinal && m_host.witnessedSegmentOpen());
        if (!keepWaiting && !finalDue) co_return done(best(candidate));
        const auto now = clock.uptime();
        // Past the short wait only for a final still to come: the partial words a streaming
        // recogniser gives on the way are no hearing to judge a call on.
        if (now >= deadline && (!finalDue || now >= patience)) {
            if (finalDue) qCInfo(lcToolBatchWaits, "local final did not come in time; judged the words on hand");
            co_return done(best(candidate));
        }
        if (now >= deadline && !told) {
            told = true;
            m_host.showAwaitingFinalWords(true);
        }
        QCoro::Task<bool> sleeping = clock.sleep(20ms, stop);
        co_await std::move(sleeping);
    }
}

QCoro::Task<QString> ToolBatchEvidence::stableProviderTranscriptWithin(std::chrono::milliseconds poll,
                                                                       std::function<bool(const QString&)> accepts,
                                                                       std::stop_token stop) {
    Clock& clock = m_host.clock();
    const auto started = clock.uptime();
    const quint64 epoch = m_epoch;
    while (true) {
        if (!m_host.sessionPresent() || stop.stop_requested() || clock.uptime() - started >= kProviderEvidenceBudget ||
            m_host.turn().epoch() != epoch)
            co_return QString();
        const QString text = stableProviderTranscript(m_host.turn(), epoch, m_host.uptimeSeconds());
        if (!text.isEmpty() && accepts(text)) co_return text;
        QCoro::Task<bool> sleeping = clock.sleep(poll, stop);
        co_await std::move(sleeping);
    }
}

QCoro::Task<QString> ToolBatchEvidence::providerAuthorityEvidence(QList<ToolSurface::ResolvedToolCall> mediaCalls,
                                                                  std::stop_token stop) {
    return stableProviderTranscriptWithin(
        30ms,
        [mediaCalls = std::move(mediaCalls)](const QString& text) {
            return std::any_of(mediaCalls.cbegin(), mediaCalls.cend(),
                               [&text](const ToolSurface::ResolvedToolCall& call) {
                                   return IntentAuthority::mediaQueryIsStrictlyBound(call.args, text, false);
                               });
        },
        std::move(stop));
}

QCoro::Task<QString> ToolBatchEvidence::stableProviderEffectAuthorityEvidence(std::stop_token stop) {
    return stableProviderTranscriptWithin(
        50ms, [](const QString&) { return true; }, std::move(stop));
}

}  // namespace qm
