#include "Voice/Direct/DirectNamedAppControl.h"

#include <algorithm>
#include <functional>
#include <utility>
#include <variant>

#include <QJsonArray>
#include <QRegularExpression>
#include <QSet>

#include "Cognition/Questions/VisibleControlProposalQuestion.h"
#include "Core/AppShell/AppState.h"
#include "Core/Stores/UsageStore.h"
#include "Core/Tools/ToolCallKeys.h"
#include "Core/Tools/ToolName.h"
#include "DispatchAuthority/Authority/KeypadSequencePolicy.h"
#include "DispatchAuthority/Authority/NamedControlSequencePolicy.h"
#include "DispatchAuthority/Authority/SemanticNamedAppControlPlan.h"
#include "DispatchAuthority/Authority/SemanticNamedAppControlPolicy.h"
#include "DispatchAuthority/ComputerControl/ComputerControlConsequencePolicy.h"
#include "Foundation/Runtime/Logging.h"
#include "Foundation/Text/UnicodeText.h"
#include "Orchestrator/Authority/SpeechActs.h"
#include "Orchestrator/Authority/TypingBinding.h"
#include "Orchestrator/Authority/WordRules.h"
#include "Orchestrator/Gate/Orchestrator.h"
#include "Orchestrator/ScreenTools/ScreenControlTools.h"
#include "Orchestrator/ScreenTools/ScreenTools.h"
#include "Orchestrator/Tools/ToolResults.h"
#include "Voice/Direct/AppDeliveryTargets.h"
#include "Voice/Direct/DirectAppDeliverySession.h"
#include "Voice/Direct/DirectAppDeliveryText.h"
#include "Voice/Dispatch/LiveOutcomeReports.h"
#include "Voice/Session/VoiceTurn.h"

QM_LOGGING_CATEGORY(lcDirectNamedAppControl, "voice")

namespace qm {

namespace {

using ControlPhase = LocalProviderEffectArbiter::Phase;

const QString kAmbiguousReason = QStringLiteral("The visible control request was ambiguous, so nothing was pressed.");
const QString kNotUniqueMessage =
    QStringLiteral("The next visible control was no longer unique in the same app, so Quillmere stopped the workflow.");
const QString kCancelledPartialMessage =
    QStringLiteral("The control workflow was cancelled after a verified partial result.");

QString statusOfResult(const QJsonObject& result) {
    const QJsonValue status = result.value(QStringLiteral("status"));
    return status.isString() ? status.toString() : QString();
}

bool sameControlTitle(const QString& a, const QString& b) { return UnicodeText::folded(a) == UnicodeText::folded(b); }

// The enabled controls of `snapshot` that are `planned` by role and title.
QList<SemanticNamedAppControlCandidate> matchesOf(const SemanticNamedAppControlSnapshot& snapshot,
                                                  const SemanticNamedAppControlCandidate& planned) {
    QList<SemanticNamedAppControlCandidate> matches;
    for (const SemanticNamedAppControlCandidate& candidate : snapshot.candidates)
        if (candidate.enabled && candidate.axRole == planned.axRole && sameControlTitle(candidate.title, planned.title))
            matches.append(candidate);
    return matches;
}

// The words without the application they lead with ("in writer press bold" reads as "press
// bold"), so that the address is not taken for the start of a sentence.
QString withoutLeadingAddress(const QString& utterance, const QSet<QString>& appWords) {
    QStringList words = utterance.split(u' ', Qt::SkipEmptyParts);
    static const QRegularExpression notWord(QStringLiteral("[^\\p{L}\\p{N}]"));
    const auto bare = [](const QString& word) { return UnicodeText::folded(word).remove(notWord); };
    qsizetype at = 0;
    if (at < words.size() && (bare(words[at]) == u"in" || bare(words[at]) == u"on")) ++at;
    if (at < words.size() && bare(words[at]) == u"the") ++at;
    const qsizetype named = at;
    while (at < words.size() && appWords.contains(bare(words[at]))) ++at;
    if (at == named || at >= words.size()) return utterance;
    return words.mid(at).join(u' ');
}

// Whether the user's own words ask for a press, whatever a plan says: keypad arithmetic, or a
// command the gate's own reading of a sentence takes as asked, not asked about.
bool wordsAskForAPress(const NamedAppControlRequest& request) {
    const QSet<QString> appWords = NamedControlSequencePolicy::appWords(request.target, request.target.appName);
    if (request.continuesSum || KeypadSequencePolicy::isPlainArithmetic(request.utterance, appWords)) return true;
    const QString command = withoutLeadingAddress(request.utterance, appWords);
    if (IntentAuthority::isNonAuthorizingSpeechAct(IntentAuthority::foldedText(command))) return false;
    if (NamedControlSequencePolicy::looksLikeControlCommand(command)) return true;
    // "clear the calculator": a verb the gate takes as a command leads the first step.
    const QStringList steps = NamedControlSequencePolicy::clauses(command);
    return !steps.isEmpty() &&
           std::ranges::any_of(NamedControlSequencePolicy::words(steps.first()),
                               [](const QString& word) { return IntentAuthority::actionVerbs().contains(word); });
}

}  // namespace

// What one run holds between its steps.
struct DirectNamedAppControl::Run {
    NamedAppControlRequest request;
    // The application as it ran when the run began: every authority test looks for it again.
    std::optional<RunningApplication> application;
    std::optional<SemanticNamedAppControlPlan> plan;
    // A keypad's keys stay where they are while it is pressed: the whole plan is pressed
    // against the one reading it was bound on. Other plans may change the window between
    // presses, so each press reads it afresh.
    bool pressedAsOne = false;
};

DirectNamedAppControl::DirectNamedAppControl(DirectActionHost& host, DirectAppDeliverySession& session,
                                             AppDeliveryTargets& targets, QObject* parent)
    : QObject(parent), m_host(host), m_session(session), m_targets(targets) {}

QString DirectNamedAppControl::interruptedMessage(int completed) {
    return QStringLiteral("The control workflow was interrupted after %1 verified step%2.")
        .arg(completed)
        .arg(completed == 1 ? QString() : QStringLiteral("s"));
}

QJsonObject DirectNamedAppControl::partialResult(const QString& message, int completed) {
    return QJsonObject{{QStringLiteral("status"), QStringLiteral("uncertain")},
                       {QStringLiteral("verified"), false},
                       {QStringLiteral("partial_changes_possible"), completed > 0},
                       {QStringLiteral("side_effect_may_have_started"), completed > 0},
                       {QStringLiteral("error"), message}};
}

bool DirectNamedAppControl::untrustedIsOnlyTargetRead(const NamedAppControlRequest& request) const {
    const std::optional<std::pair<quint64, QString>> read = m_session.untrustedObservationOnlyApp();
    return read && read->first == request.epoch &&
           IntentAuthority::sameApplicationName(read->second, request.target.appName);
}

bool DirectNamedAppControl::authorityIsCurrent(const Run& run, bool cancelled) const {
    const NamedAppControlRequest& request = run.request;
    const VoiceTurn& turn = m_host.turn();
    if (turn.providerEffectEpoch(VoiceTurn::ProviderEffect::app) == request.epoch ||
        turn.providerEffectEpoch(VoiceTurn::ProviderEffect::terminalSurface) == request.epoch)
        return false;
    if (!m_host.isActive() || cancelled || m_host.privacyPurgeInProgress()) return false;
    if (m_host.sessionGeneration() != request.generation || turn.epoch() != request.epoch) return false;
    if (!request.authorityWasFinal || request.initiallyUntrusted || request.initiallyEchoSuspect ||
        request.initiallyMediaQuarantined || m_host.externalMediaQuarantined())
        return false;
    if (turn.untrustedToolContextEpoch() == request.epoch && !untrustedIsOnlyTargetRead(request)) return false;
    if (!run.application) return false;
    const std::optional<RunningApplication> now = m_targets.runningApplication(run.application->pid);
    return now && now->id == request.target.appId;
}

NamedAppControlOutcome DirectNamedAppControl::standDown(const QString& reason, quint64 epoch) const {
    qCInfo(lcDirectNamedAppControl, "direct named-app control stood down before any press epoch=%llu reason=%s",
           static_cast<unsigned long long>(epoch), qPrintable(DirectAppDeliveryText::loggable(reason, 160)));
    return NamedAppControlOutcome{};
}

QCoro::Task<std::optional<SemanticNamedAppControlSnapshot>> DirectNamedAppControl::snapshot(
    const Run& run, std::stop_token stop, std::optional<QString>* failure) {
    Orchestrator* gate = m_host.directServices().orchestrator ? m_host.directServices().orchestrator() : nullptr;
    if (!gate) co_return std::nullopt;
    QPointer<DirectNamedAppControl> self(this);
    auto reading =
        gate->screenTools().controls().snapshotNamedAppControls(run.request.target, run.request.utterance, stop);
    const SemanticNamedAppControlSnapshotResult result = co_await std::move(reading);
    if (!self) co_return std::nullopt;
    if (const auto* failed = std::get_if<SemanticNamedAppControlSnapshotFailure>(&result)) {
        *failure = failed->message;
        co_return std::nullopt;
    }
    co_return std::get<SemanticNamedAppControlSnapshot>(result);
}

QCoro::Task<std::optional<NamedAppControlSemanticProposal>> DirectNamedAppControl::choose(
    const Run& run, const SemanticNamedAppControlSnapshot& snapshot, QString* source, bool* notCompiled,
    std::stop_token stop) {
    const NamedAppControlRequest& request = run.request;
    if (auto keypad = KeypadSequencePolicy::compiledProposal(request.utterance, request.target, snapshot)) {
        *source = QStringLiteral("keypad");
        co_return keypad;
    }
    if (auto named = NamedControlSequencePolicy::compiledProposal(request.utterance, request.target, snapshot,
                                                                  &ComputerControlConsequencePolicy::isConsequential)) {
        *source = QStringLiteral("named");
        co_return named;
    }
    if (request.planning == ControlPlanning::localOnly) {
        *notCompiled = true;
        co_return std::nullopt;
    }
    *source = QStringLiteral("model");
    CognitionService* cognition = m_host.directServices().cognition;
    if (!cognition) co_return std::nullopt;
    auto asking = VisibleControlProposalQuestion::ask(*cognition, request.apiKey, request.utterance, request.target,
                                                      snapshot, std::nullopt, std::nullopt, stop);
    co_return co_await std::move(asking);
}

void DirectNamedAppControl::claim(const Run& run, const QString& signature) {
    const NamedAppControlRequest& request = run.request;
    DirectLocalPaths& paths = m_host.directPaths();
    paths.appDelivery.accept(
        request.epoch, LocalProviderEffectArbiter::Claim{request.callID, signature, request.utterance, request.epoch,
                                                         ControlPhase::running});
    // Suppresses the reply, arms the receipt tail, and cuts the caption and audio.
    m_host.takeTurnOver(LocalReplySuppression::directAppDelivery, true);
}

QCoro::Task<NamedAppControlOutcome> DirectNamedAppControl::perform(NamedAppControlRequest request,
                                                                   std::stop_token stop) {
    QPointer<DirectNamedAppControl> self(this);
    const quint64 epoch = request.epoch;
    if (request.proposal.confidence != u"high" || request.proposal.targetKey != request.target.key)
        co_return standDown(kAmbiguousReason, epoch);
    // A plan's confidence is no one's consent: words that only ask what an app shows read
    // nothing there and leave the turn to the voice model.
    if (!wordsAskForAPress(request)) {
        qCInfo(lcDirectNamedAppControl, "direct named-app control stood down: the words ask for no press epoch=%llu",
               static_cast<unsigned long long>(epoch));
        co_return NamedAppControlOutcome{DirectPathOutcome{}, request.planning == ControlPlanning::localOnly};
    }
    Run run{std::move(request), std::nullopt, std::nullopt, false};
    run.application = m_targets.runningApplication(run.request.target.processIdentifier);
    if (!authorityIsCurrent(run, stop.stop_requested())) {
        const VoiceTurn& turn = m_host.turn();
        qCInfo(lcDirectNamedAppControl,
               "direct named-app control authority expired before snapshot active=%d purge=%d generation_matches=%d "
               "epoch_matches=%d captured_final=%d untrusted_now=%d echo_captured=%d media_now=%d",
               m_host.isActive(), m_host.privacyPurgeInProgress(), m_host.sessionGeneration() == run.request.generation,
               turn.epoch() == epoch, run.request.authorityWasFinal, turn.untrustedToolContextEpoch() == epoch,
               run.request.initiallyEchoSuspect, m_host.externalMediaQuarantined());
        co_return NamedAppControlOutcome{};
    }
    qCInfo(lcDirectNamedAppControl, "direct named-app control snapshot capture began");
    std::optional<QString> failure;
    auto reading = snapshot(run, stop, &failure);
    const std::optional<SemanticNamedAppControlSnapshot> observed = co_await std::move(reading);
    if (!self) co_return NamedAppControlOutcome{};
    if (!observed) {
        qCInfo(lcDirectNamedAppControl, "direct named-app control snapshot capture failed");
        if (failure && authorityIsCurrent(run, stop.stop_requested())) co_return standDown(*failure, epoch);
        co_return NamedAppControlOutcome{};
    }
    qCInfo(lcDirectNamedAppControl, "direct named-app control snapshot captured candidates=%lld",
           static_cast<long long>(observed->candidates.size()));
    if (!authorityIsCurrent(run, stop.stop_requested())) co_return NamedAppControlOutcome{};

    QString source;
    bool notCompiled = false;
    auto choosing = choose(run, *observed, &source, &notCompiled, stop);
    const std::optional<NamedAppControlSemanticProposal> proposal = co_await std::move(choosing);
    if (!self) co_return NamedAppControlOutcome{};
    if (notCompiled) {
        qCInfo(lcDirectNamedAppControl, "direct named-app control found no exact local plan; the workflow continues");
        co_return NamedAppControlOutcome{DirectPathOutcome{}, true};
    }
    if (!authorityIsCurrent(run, stop.stop_requested())) {
        const VoiceTurn& turn = m_host.turn();
        const std::optional<std::pair<quint64, QString>> read = m_session.untrustedObservationOnlyApp();
        qCInfo(lcDirectNamedAppControl,
               "direct named-app control authority expired after selection epoch_matches=%d untrusted_now=%d "
               "same_app_read=%d provider_acted=%d",
               turn.epoch() == epoch, turn.untrustedToolContextEpoch() == epoch, read && read->first == epoch,
               turn.providerEffectEpoch(VoiceTurn::ProviderEffect::app) == epoch);
        co_return NamedAppControlOutcome{};
    }
    if (!proposal)
        qCInfo(lcDirectNamedAppControl, "direct named-app control selection unavailable");
    else
        qCInfo(lcDirectNamedAppControl,
               "direct named-app control selection completed operation=%s confidence=%s steps=%lld source=%s",
               qPrintable(DirectAppDeliveryText::loggable(proposal->operation)),
               qPrintable(DirectAppDeliveryText::loggable(proposal->confidence)),
               static_cast<long long>(proposal->targetKeys.size()), qPrintable(source));
    if (proposal)
        run.plan = SemanticNamedAppControlPolicy::bind(*proposal, run.request.utterance, run.request.target, *observed,
                                                       run.request.continuesSum
                                                           ? SemanticNamedAppControlPolicy::TargetReference::lastSum
                                                           : SemanticNamedAppControlPolicy::TargetReference::named);
    run.pressedAsOne = source == QLatin1String("keypad");
    if (!run.plan) {
        QStringList titles;
        if (proposal)
            for (const QString& key : proposal->targetKeys)
                for (const SemanticNamedAppControlCandidate& candidate : observed->candidates)
                    if (candidate.key == key) {
                        titles.append(candidate.title);
                        break;
                    }
        const KeypadSequencePolicy::Verdict verdict = KeypadSequencePolicy::verdict(titles, run.request.utterance);
        co_return standDown(QStringLiteral("no exact visible control workflow (operation=%1, steps=%2, keypad=%3)")
                                .arg(proposal ? proposal->operation : QStringLiteral("none"))
                                .arg(titles.size())
                                .arg(KeypadSequencePolicy::name(verdict)),
                            epoch);
    }
    auto raising = raise(run, stop);
    const bool raised = co_await std::move(raising);
    if (!self || !raised) co_return NamedAppControlOutcome{};
    claim(run, run.plan->signature());
    auto pressing = pressAll(run, stop);
    co_return co_await std::move(pressing);
}

QCoro::Task<bool> DirectNamedAppControl::raise(const Run& run, std::stop_token stop) {
    // The turn that asked may have ended while the plan was made: its press, and the raise
    // before it, belong to it alone.
    if (!authorityIsCurrent(run, stop.stop_requested())) co_return false;
    Orchestrator* gate = m_host.directServices().orchestrator ? m_host.directServices().orchestrator() : nullptr;
    if (!gate) co_return false;
    QPointer<DirectNamedAppControl> self(this);
    auto raising = gate->screenTools().controls().raiseNamedApp(run.request.target, stop);
    const std::optional<QString> refusal = co_await std::move(raising);
    if (!self) co_return false;
    if (refusal) {
        standDown(*refusal, run.request.epoch);
        co_return false;
    }
    co_return authorityIsCurrent(run, stop.stop_requested());
}

QCoro::Task<NamedAppControlOutcome> DirectNamedAppControl::pressTogether(Run& run, std::stop_token stop) {
    QPointer<DirectNamedAppControl> self(this);
    const QList<SemanticNamedAppControlCandidate>& planned = run.plan->candidates;
    const SemanticNamedAppControlSnapshot& reading = run.plan->snapshot;
    QJsonArray numbers;
    for (const SemanticNamedAppControlCandidate& each : planned) {
        const QList<SemanticNamedAppControlCandidate> matches = matchesOf(reading, each);
        if (matches.size() != 1)
            co_return finishSequence(run, partialResult(kNotUniqueMessage, 0), Handling::handled, 0, std::nullopt,
                                     Sequence::stopped);
        numbers.append(matches.first().index);
    }
    const LocalProviderEffectArbiter& arbiter = m_host.directPaths().appDelivery.arbiter();
    const bool environmentIsValid = authorityIsCurrent(run, stop.stop_requested()) && arbiter.claim &&
                                    arbiter.claim->ownerEpoch == m_host.turn().epoch();
    if (m_host.directPaths().appDelivery.arbiter().shouldCancelLocalEffect(run.request.callID, environmentIsValid,
                                                                           stop.stop_requested()))
        co_return finishSequence(run, QJsonObject{}, Handling::passedOn, 0, std::nullopt, Sequence::stopped);
    const QJsonObject args{{QStringLiteral("numbers"), numbers},
                           {QStringLiteral("snapshot_token"), reading.snapshotToken}};
    auto pressing = press(run, ToolName::clickElementSequence, args, 1, stop);
    QJsonObject result = co_await std::move(pressing);
    if (!self) co_return NamedAppControlOutcome{};
    const int completed =
        std::clamp(result.value(QStringLiteral("controls_pressed")).toInt(), 0, static_cast<int>(planned.size()));
    const std::optional<QString> last =
        completed > 0 ? std::optional<QString>(planned[completed - 1].title) : std::nullopt;
    if (statusOfResult(result) == u"succeeded" && result.value(QStringLiteral("verified")) == QJsonValue(true) &&
        completed == planned.size())
        co_return finishSequence(run, std::move(result), Handling::handled, completed, last, Sequence::complete);
    if (statusOfResult(result) == u"cancelled" && completed == 0)
        co_return finishSequence(run, std::move(result), Handling::passedOn, completed, last, Sequence::stopped);
    co_return finishSequence(run, std::move(result), Handling::handled, completed,
                             last ? last : std::optional<QString>(planned.first().title), Sequence::stopped);
}

QCoro::Task<NamedAppControlOutcome> DirectNamedAppControl::pressAll(Run& run, std::stop_token stop) {
    QPointer<DirectNamedAppControl> self(this);
    if (run.pressedAsOne && run.plan->candidates.size() > 1) {
        auto pressing = pressTogether(run, stop);
        co_return co_await std::move(pressing);
    }
    const QList<SemanticNamedAppControlCandidate> planned = run.plan->candidates;
    SemanticNamedAppControlSnapshot current = run.plan->snapshot;
    int completed = 0;
    std::optional<QString> lastControl;
    QJsonObject accumulated;
    for (qsizetype index = 0; index < planned.size(); ++index) {
        const int step = static_cast<int>(index) + 1;
        if (step > 1) {
            if (!authorityIsCurrent(run, stop.stop_requested()))
                co_return finishSequence(run, partialResult(interruptedMessage(completed), completed),
                                         Handling::handled, completed, lastControl, Sequence::stopped);
            std::optional<QString> failure;
            auto reading = snapshot(run, stop, &failure);
            std::optional<SemanticNamedAppControlSnapshot> fresh = co_await std::move(reading);
            if (!self) co_return NamedAppControlOutcome{};
            if (!fresh)
                co_return finishSequence(
                    run,
                    partialResult(failure.value_or(QStringLiteral("The app's controls could not be read again.")),
                                  completed),
                    Handling::handled, completed, lastControl, Sequence::stopped);
            current = std::move(*fresh);
        }
        const QList<SemanticNamedAppControlCandidate> matches = matchesOf(current, planned[index]);
        if (matches.size() != 1)
            co_return finishSequence(run, partialResult(kNotUniqueMessage, completed), Handling::handled, completed,
                                     lastControl, Sequence::stopped);
        const LocalProviderEffectArbiter& arbiter = m_host.directPaths().appDelivery.arbiter();
        const bool environmentIsValid = authorityIsCurrent(run, stop.stop_requested()) && arbiter.claim &&
                                        arbiter.claim->ownerEpoch == m_host.turn().epoch();
        if (m_host.directPaths().appDelivery.arbiter().shouldCancelLocalEffect(run.request.callID, environmentIsValid,
                                                                               stop.stop_requested())) {
            if (completed >= 1)
                co_return finishSequence(run, partialResult(kCancelledPartialMessage, completed), Handling::handled,
                                         completed, lastControl, Sequence::stopped);
            co_return finishSequence(run, QJsonObject{}, Handling::passedOn, completed, lastControl, Sequence::stopped);
        }
        const QJsonObject args{{QStringLiteral("number"), matches.first().index},
                               {QStringLiteral("snapshot_token"), current.snapshotToken}};
        auto pressing = press(run, ToolName::clickElement, args, step, stop);
        QJsonObject result = co_await std::move(pressing);
        if (!self) co_return NamedAppControlOutcome{};
        if (statusOfResult(result) == u"succeeded" && result.value(QStringLiteral("verified")) == QJsonValue(true)) {
            ++completed;
            lastControl = planned[index].title;
            accumulated = std::move(result);
            continue;
        }
        const std::optional<QString> last = lastControl ? lastControl : std::optional<QString>(planned[index].title);
        if (statusOfResult(result) == u"cancelled") {
            if (completed >= 1)
                co_return finishSequence(run, partialResult(kCancelledPartialMessage, completed), Handling::handled,
                                         completed, last, Sequence::stopped);
            co_return finishSequence(run, std::move(result), Handling::passedOn, completed, last, Sequence::stopped);
        }
        co_return finishSequence(run, std::move(result), Handling::handled, completed, last, Sequence::stopped);
    }
    accumulated.insert(QStringLiteral("status"), QStringLiteral("succeeded"));
    accumulated.insert(QStringLiteral("verified"), true);
    co_return finishSequence(run, std::move(accumulated), Handling::handled, completed, lastControl,
                             Sequence::complete);
}

ToolExecutionContext DirectNamedAppControl::pressContext(const Run& run, int step) const {
    const NamedAppControlRequest& request = run.request;
    ToolExecutionContext context;
    context.userIntent = request.utterance;
    context.authorityIsFinal = true;
    context.containsUntrustedContent = false;
    context.conversationID = m_host.toolConversationID();
    context.callID = request.callID + QStringLiteral("-step-") + QString::number(step);
    context.sessionGeneration = static_cast<int>(request.generation);
    context.userIntentEpoch = request.epoch;
    const VoiceTurn& turn = m_host.turn();
    if (turn.activeVoiceActionTraceEpoch() == request.epoch)
        context.voiceActionTraceID = turn.activeVoiceActionTraceID();
    context.semanticAuthority = ToolSemanticAuthority::trustedFinalCognitionScreenControlPlan;
    return context;
}

QCoro::Task<QJsonObject> DirectNamedAppControl::press(const Run& run, ToolName name, QJsonObject args, int step,
                                                      std::stop_token stop) {
    VoiceSessionServices& services = m_host.directServices();
    const QString tool = wireName(name);
    if (services.state) services.state->setActivityHint(Orchestrator::activityLabel(tool, args));
    if (services.usage) services.usage->recordToolCall(tool);
    ToolExecutionContext context = pressContext(run, step);
    QPointer<DirectNamedAppControl> self(this);
    const QString callID = run.request.callID;
    // Every test the gate asks before the press commits reads the session afresh.
    std::function<bool()> shouldCancel = [self, run, stop] {
        if (!self) return true;
        const LocalProviderEffectArbiter& arbiter = self->m_host.directPaths().appDelivery.arbiter();
        if (!self->authorityIsCurrent(run, false) || !arbiter.claim ||
            arbiter.claim->ownerEpoch != self->m_host.turn().epoch() || arbiter.claim->callID != run.request.callID)
            return true;
        return stop.stop_requested() && arbiter.claim->phase != ControlPhase::committed &&
               arbiter.claim->phase != ControlPhase::finishedHandled;
    };
    std::function<void()> effectDidCommit = [self, callID] {
        if (!self) return;
        std::optional<LocalProviderEffectArbiter::Claim>& claim =
            self->m_host.directPaths().appDelivery.arbiter().claim;
        if (claim && claim->callID == callID && claim->phase == ControlPhase::running)
            claim->phase = ControlPhase::committed;
    };
    if (const auto& execute = services.executeToolCall) {
        auto executing = execute(tool, args, std::move(context), std::move(shouldCancel));
        co_return co_await std::move(executing);
    }
    Orchestrator* gate = services.orchestrator ? services.orchestrator() : nullptr;
    if (!gate) co_return ToolResults::notAvailable();
    // The gate's own road: its stages, then the trace's result and the turn's last effect.
    auto executing =
        gate->executeAdmitted(name, args, std::move(context), std::move(shouldCancel), std::move(effectDidCommit));
    co_return co_await std::move(executing);
}

NamedAppControlOutcome DirectNamedAppControl::finishSequence(const Run& run, QJsonObject result, Handling handling,
                                                             int completed, const std::optional<QString>& lastControl,
                                                             Sequence sequence) {
    const bool handled = handling == Handling::handled;
    const bool sequenceComplete = sequence == Sequence::complete;
    const QString status = statusOfResult(result);
    qCInfo(lcDirectNamedAppControl,
           "direct named-app control finished handled=%d completed=%lld sequence_complete=%d status=%s", handled,
           static_cast<long long>(completed), sequenceComplete,
           qPrintable(status.isEmpty() ? QStringLiteral("none") : DirectAppDeliveryText::loggable(status)));
    DirectLocalPaths& paths = m_host.directPaths();
    VoiceSessionServices& services = m_host.directServices();
    const NamedAppControlRequest& request = run.request;
    if (paths.appDelivery.arbiter().claim && paths.appDelivery.arbiter().claim->ownerEpoch == m_host.turn().epoch() &&
        services.state)
        services.state->setActivityHint(QString());
    paths.appDelivery.arbiter().finish(request.callID, handled);
    if (!handled) return NamedAppControlOutcome{DirectPathOutcome{false, result}, false};
    if (sequenceComplete && status == u"succeeded" && m_host.turn().epoch() == request.epoch &&
        m_host.sessionGeneration() == request.generation) {
        if (OwnedComputerUseSteps* owned = paths.ownedComputerUse) {
            owned->fenceCompletedGoal(request.epoch, request.generation);
            if (paths.ownsComputerUseTurn(request.epoch, request.generation)) owned->retire();
        }
    }
    result.insert(QStringLiteral("app"), run.plan->snapshot.appName);
    if (lastControl) result.insert(QStringLiteral("control"), *lastControl);
    result.insert(QStringLiteral("controls_pressed"), completed);
    if (run.pressedAsOne && run.plan->candidates.size() > 1) result.insert(QStringLiteral("pressed_together"), true);
    result.insert(QStringLiteral("sequence_complete"), sequenceComplete);
    result.insert(GateKeys::kLocalReceiptTool, wireName(ToolName::clickElement));
    m_host.tell({LiveOutcomeReports::screenControl(result)});
    const LocalEffectIdentity pressed{ToolName::clickElement, run.plan->snapshot.appName, std::nullopt};
    return NamedAppControlOutcome{DirectPathOutcome{true, result, pressed}, false};
}

}  // namespace qm
