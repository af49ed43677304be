#include "Voice/Direct/DirectLocalActions.h"

#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QPointer>

#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Workspaces/QuillmereWorkspace.h"
#include "Canvas/Workspaces/WorkspaceReferenceResolver.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Cognition/Questions/QuestionAsking.h"
#include "Cognition/Questions/SessionQuestions.h"
#include "Core/Ledger/LocalToolCallIdentity.h"
#include "Core/Tools/ToolName.h"
#include "DispatchAuthority/Authority/VoiceSessionDeactivationIntentPolicy.h"
#include "Foundation/Runtime/Logging.h"
#include "Voice/Direct/DirectActionFrame.h"
#include "Voice/Direct/DirectTerminalPrompt.h"
#include "Voice/Dispatch/DirectLocalPaths.h"
#include "Voice/Session/VoiceTurn.h"

QM_LOGGING_CATEGORY(lcDirectLocalActions, "voice")

namespace qm {

namespace {

using namespace std::chrono_literals;

bool canvasHoldsBrowserCard(const CanvasStore* canvas) {
    if (!canvas) return false;
    for (const CanvasNode& node : canvas->nodes())
        if (node.isBrowser()) return true;
    return false;
}

QCoro::Task<> runVoiceDeactivation(QPointer<DirectLocalActions> self, DirectActionHost* host, QString key,
                                   QString utterance, DirectCapture captured, std::stop_token stop) {
    if (!self || !host->directServices().cognition) co_return;
    auto asking = QuestionAsking::askAndRead(*host->directServices().cognition, key,
                                             SessionQuestions::voiceSessionDeactivation(utterance),
                                             &SessionQuestions::readVoiceSessionDeactivation, stop);
    const std::optional<VoiceSessionDeactivationSemanticProposal> answer = co_await std::move(asking);
    if (!self || !answer || !captured.final) co_return;
    // Whether the words carried untrusted content does not matter here: ending the session is
    // what the user may always ask, but never on the model's echo or another app's media.
    if (!DirectActionFrame::stillValid(*host, captured, stop.stop_requested(), {.untrusted = false})) co_return;
    if (answer->mode != VoiceSessionDeactivationSemanticMode::deactivate || answer->confidence != u"high") co_return;
    qCInfo(lcDirectLocalActions, "semantic voice-session deactivation accepted epoch=%llu",
           static_cast<unsigned long long>(captured.epoch));
    host->postToast(ToastStyle::info, QStringLiteral("Voice off"), QStringLiteral("Quillmere stopped listening."), 6s);
    DirectLocalPaths& paths = host->directPaths();
    paths.voiceDeactivationTask.reset();
    paths.voiceDeactivationEpoch.reset();
    host->endSession("maybeStartDirectVoiceDeactivation(_:)", __LINE__);
}

QCoro::Task<std::optional<BrowserLinkSelectionSemanticProposal>> runLinkSelection(QPointer<DirectLocalActions> self,
                                                                                  DirectActionHost* host, QString key,
                                                                                  QString utterance,
                                                                                  DirectCapture captured,
                                                                                  std::stop_token stop) {
    if (!self || !host->directServices().cognition) co_return std::nullopt;
    auto asking = QuestionAsking::askAndRead(*host->directServices().cognition, key,
                                             SessionQuestions::browserLinkSelection(utterance),
                                             &SessionQuestions::readBrowserLinkSelection, stop);
    const std::optional<BrowserLinkSelectionSemanticProposal> answer = co_await std::move(asking);
    if (!self || !answer) co_return std::nullopt;
    if (!DirectActionFrame::stillValid(*host, captured, stop.stop_requested(),
                                       {.untrusted = false, .echoSuspect = false, .media = false}) ||
        !host->turn().latestUserIntentIsFinal() || captured.untrusted || captured.echoSuspect)
        co_return std::nullopt;
    if (answer->mode != BrowserLinkSelectionSemanticMode::openNumberedLink || answer->confidence != u"high" ||
        answer->number < 1 || answer->number > 40)
        co_return std::nullopt;
    host->directPaths().browserLink.accept(*answer);
    co_return answer;
}

QJsonObject workspaceSwitchResult(const std::expected<CanvasStore::WorkspaceSwitchOutcome, WorkspaceStoreError>& done,
                                  const QuillmereWorkspace& pinned, const WorkspaceStore& workspaces) {
    if (!done) {
        return QJsonObject{{QStringLiteral("status"), QStringLiteral("failed")},
                           {QStringLiteral("verified"), false},
                           {QStringLiteral("error"), describe(done.error())}};
    }
    return QJsonObject{{QStringLiteral("status"), QStringLiteral("succeeded")},
                       {QStringLiteral("verified"), workspaces.activeWorkspaceID() == pinned.id},
                       {QStringLiteral("workspace"), pinned.name},
                       {QStringLiteral("reopen_warnings"), QJsonArray::fromStringList(done->warnings)}};
}

QCoro::Task<DirectPathOutcome> runWorkspaceSwitch(QPointer<DirectLocalActions> self, DirectActionHost* host,
                                                  QString key, QString utterance, QuillmereWorkspace pinned,
                                                  DirectCapture captured, std::stop_token stop) {
    VoiceSessionServices& services = host->directServices();
    if (!self || !services.cognition || !services.canvas) co_return {};
    auto asking = QuestionAsking::askAndRead(*services.cognition, key,
                                             SessionQuestions::pinnedWorkspaceSwitch(utterance, pinned.name),
                                             &SessionQuestions::readPinnedWorkspaceSwitch, stop);
    const std::optional<PinnedWorkspaceSwitchSemanticProposal> answer = co_await std::move(asking);
    if (!self || !answer) co_return {};
    if (toolName(answer->mode) != ToolName::switchWorkspace ||
        (answer->confidence != u"high" && answer->confidence != u"medium"))
        co_return {};
    if (!DirectActionFrame::stillValid(*host, captured, stop.stop_requested())) co_return {};
    CanvasStore& canvas = *services.canvas;
    const WorkspaceStore& workspaces = canvas.workspaces();
    // A workspace renamed or made active while the question ran is not the one the user named.
    const std::optional<QuillmereWorkspace> now = workspaces.workspace(pinned.id);
    if (!now || now->name != pinned.name || workspaces.activeWorkspaceID() == pinned.id) co_return {};

    static const LocalToolCallIdentity identity;
    const QString callID = identity.callID(LocalToolCallIdentity::Kind::workspace, captured.generation, captured.epoch);
    host->directPaths().workspaceSwitch.arbiter().claim = LocalProviderEffectArbiter::Claim{
        callID, QStringLiteral("workspace-switch:") + pinned.id.toString(QUuid::WithoutBraces).toLower(), utterance,
        captured.epoch, LocalProviderEffectArbiter::Phase::running};
    host->takeTurnOver(LocalReplySuppression::workspace, true);

    auto switching = canvas.switchWorkspace(pinned.id);
    const auto done = co_await std::move(switching);
    if (!self) co_return {};
    const QJsonObject result = workspaceSwitchResult(done, pinned, canvas.workspaces());
    LocalProviderEffectArbiter& arbiter = host->directPaths().workspaceSwitch.arbiter();
    if (arbiter.claim && arbiter.claim->callID == callID)
        arbiter.claim->phase = LocalProviderEffectArbiter::Phase::finishedHandled;
    host->reportWorkspace({ToolResponseRecord{std::nullopt, wireName(ToolName::switchWorkspace), result}});
    qCInfo(lcDirectLocalActions, "direct exact workspace switch completed verified=%d",
           result.value(QStringLiteral("verified")).toBool() ? 1 : 0);
    co_return DirectPathOutcome{true, result};
}

}  // namespace

DirectLocalActions::DirectLocalActions(DirectActionHost& host) : m_host(host) {}

void DirectLocalActions::route(const QString& utterance) {
    maybeStartDirectVoiceDeactivation(utterance);
    maybeStartDirectBrowserLinkSelection(utterance);
    maybeStartDirectWorkspaceSwitch(utterance);
    if (appDelivery) appDelivery(utterance);
    maybeStartDirectTerminalPrompt(utterance);
}

void DirectLocalActions::maybeStartDirectVoiceDeactivation(const QString& utterance) {
    // Ending the session is the user's to say: the model only reads words that could say it.
    if (!VoiceSessionDeactivationIntentPolicy::wordsMayEndSession(utterance)) return;
    const std::optional<QString> key = DirectActionFrame::startableKey(m_host, utterance);
    if (!key) return;
    DirectLocalPaths& paths = m_host.directPaths();
    if (paths.voiceDeactivationEpoch == m_host.turn().epoch()) return;
    paths.voiceDeactivationEpoch = m_host.turn().epoch();
    paths.voiceDeactivationTask = SharedTask<>([self = QPointer(this), host = &m_host, key = *key, utterance,
                                                captured = DirectActionFrame::capture(m_host)](std::stop_token stop) {
        return runVoiceDeactivation(self, host, key, utterance, captured, stop);
    });
}

void DirectLocalActions::maybeStartDirectBrowserLinkSelection(const QString& utterance) {
    // Only a browser call reads the answer, and it needs a browser card.
    if (!canvasHoldsBrowserCard(m_host.directServices().canvas)) return;
    const std::optional<QString> key = DirectActionFrame::startableKey(m_host, utterance);
    if (!key) return;
    DirectLocalPaths& paths = m_host.directPaths();
    if (paths.browserLink.serves(m_host.turn().epoch())) return;
    paths.browserLink.start(
        m_host.turn().epoch(),
        BrowserLinkChoice::Task([self = QPointer(this), host = &m_host, key = *key, utterance = utterance.trimmed(),
                                 captured = DirectActionFrame::capture(m_host)](std::stop_token stop) {
            return runLinkSelection(self, host, key, utterance, captured, stop);
        }));
}

void DirectLocalActions::maybeStartDirectWorkspaceSwitch(const QString& utterance) {
    const std::optional<QString> key = DirectActionFrame::startableKey(m_host, utterance);
    CanvasStore* canvas = m_host.directServices().canvas;
    if (!key || !canvas) return;
    DirectLocalPaths& paths = m_host.directPaths();
    if (paths.workspaceSwitch.serves(m_host.turn().epoch())) return;
    const WorkspaceStore& workspaces = canvas->workspaces();
    const std::optional<QuillmereWorkspace> pinned =
        WorkspaceReferenceResolver::resolveWhole(utterance.trimmed(), workspaces.workspaces(), true);
    if (!pinned || pinned->id == workspaces.activeWorkspaceID()) return;
    paths.workspaceSwitch.serve(
        m_host.turn().epoch(),
        SharedTask<DirectPathOutcome>([self = QPointer(this), host = &m_host, key = *key, utterance, pinned = *pinned,
                                       captured = DirectActionFrame::capture(m_host)](std::stop_token stop) {
            return runWorkspaceSwitch(self, host, key, utterance, pinned, captured, stop);
        }));
}

void DirectLocalActions::maybeStartDirectTerminalPrompt(const QString& utterance) {
    m_host.directPaths().terminalPrompt.start(m_host, this, utterance);
}

void DirectLocalActions::continueOwnedComputerUse() {
    DirectLocalPaths& paths = m_host.directPaths();
    if (!paths.ownedComputerUse || m_host.toolsInFlight() ||
        !paths.ownsComputerUseTurn(m_host.turn().epoch(), m_host.sessionGeneration()))
        return;
    paths.ownedComputerUse->scheduleContinuation();
}

bool DirectLocalActions::suppressesModelReply() const {
    const VoiceTurn& turn = m_host.turn();
    const quint64 epoch = turn.epoch();
    DirectLocalPaths& paths = m_host.directPaths();
    const bool awaitingResolution =
        paths.ownedComputerUseWorkflow && paths.ownedComputerUseWorkflow->awaitingUserTurnResolution;
    for (const LocalReplySuppression family :
         {LocalReplySuppression::directBrowserFill, LocalReplySuppression::directTerminalPrompt,
          LocalReplySuppression::localMedia, LocalReplySuppression::systemControl, LocalReplySuppression::workspace})
        if (turn.replySuppressed(family)) return true;
    if (paths.terminalPrompt.arbiter().retainsLocalEffect(epoch)) return true;
    if (awaitingResolution) return false;
    return turn.replySuppressed(LocalReplySuppression::directAppDelivery) ||
           paths.appDelivery.arbiter().retainsLocalEffect(epoch);
}

bool DirectLocalActions::quarantine(const GeminiLiveEvent::ServerContent& batch) {
    DirectLocalPaths& paths = m_host.directPaths();
    DirectTerminalQuarantine& held = paths.terminalPrompt.quarantine();
    const quint64 epoch = m_host.turn().epoch();
    const bool content =
        !batch.audio.isEmpty() || batch.outputTranscript || batch.generationComplete || batch.turnComplete;
    if (held.epoch != epoch || !paths.terminalPrompt.task() || held.replaying || batch.interrupted || !content)
        return false;
    qint64 bytes = 0;
    for (const QByteArray& chunk : batch.audio) bytes += chunk.size();
    if (held.batches.size() < DirectTerminalQuarantine::maxBatches &&
        held.audioBytes + bytes <= DirectTerminalQuarantine::maxAudioBytes) {
        GeminiLiveEvent::ServerContent copy = batch;
        copy.interrupted = false;
        // The user's words of the batch were already taken.
        copy.inputTranscript.reset();
        held.batches.append(std::move(copy));
        held.audioBytes += bytes;
    } else {
        held.overflowGenerationComplete = held.overflowGenerationComplete || batch.generationComplete;
        held.overflowTurnComplete = held.overflowTurnComplete || batch.turnComplete;
        qCCritical(lcDirectLocalActions,
                   "exact-name assistant quarantine reached its bounded capacity; assistant media was dropped");
    }
    if (!held.drainTask) {
        SharedTask<DirectPathOutcome> prompt = *paths.terminalPrompt.task();
        held.drainTask = SharedTask<>([self = QPointer(this), prompt, epoch](std::stop_token stop) -> QCoro::Task<> {
            auto waiting = prompt.wait(stop);
            co_await std::move(waiting);
            if (!self || stop.stop_requested()) co_return;
            DirectActionHost& host = self->m_host;
            if (!host.isActive() || host.privacyPurgeInProgress() || host.turn().epoch() != epoch ||
                host.directPaths().terminalPrompt.quarantine().epoch != epoch)
                co_return;
            self->replayQuarantine(epoch);
        });
    }
    return true;
}

void DirectLocalActions::replayQuarantine(quint64 epoch) {
    DirectTerminalQuarantine& held = m_host.directPaths().terminalPrompt.quarantine();
    if (held.epoch != epoch || m_host.turn().epoch() != epoch) return;
    QList<GeminiLiveEvent::ServerContent> batches = std::move(held.batches);
    const bool turnComplete = held.overflowTurnComplete;
    const bool generationComplete = held.overflowGenerationComplete;
    // The drain is this very task: dropped, not cancelled.
    held.drainTask.reset();
    held.clear();
    held.replaying = true;
    for (const GeminiLiveEvent::ServerContent& batch : std::as_const(batches))
        if (replay) replay(batch);
    if (turnComplete || generationComplete) {
        GeminiLiveEvent::ServerContent marks;
        marks.turnComplete = turnComplete;
        marks.generationComplete = generationComplete;
        if (replay) replay(marks);
    }
    m_host.directPaths().terminalPrompt.quarantine().replaying = false;
}

}  // namespace qm
