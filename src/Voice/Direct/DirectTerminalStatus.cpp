#include "Voice/Direct/DirectTerminalStatus.h"

#include <chrono>
#include <variant>

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

#include "Agents/Chat/Session/AgentChatManager.h"
#include "Agents/Chat/Session/AgentChatSession.h"
#include "Canvas/Store/CanvasStore.h"
#include "Core/Tools/ToolName.h"
#include "Foundation/Runtime/Logging.h"
#include "Foundation/Text/DisplayText.h"
#include "Orchestrator/Binding/TerminalTargetBinder.h"
#include "Terminal/Sessions/Reading/TerminalComposerState.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "Terminal/Sessions/TerminalSession.h"
#include "Terminal/Tasks/TerminalTask.h"
#include "Terminal/Tasks/TerminalTaskRegistry.h"
#include "Voice/Session/VoiceTurn.h"

QM_LOGGING_CATEGORY(lcDirectTerminalStatus, "voice")

namespace qm::DirectTerminalStatus {

namespace {

using namespace std::chrono_literals;

std::optional<QString> trackedTaskState(DirectActionHost& host, const QUuid& terminal) {
    const auto& tasks = host.directServices().terminalTasks;
    const TerminalTaskRegistry* registry = tasks ? tasks() : nullptr;
    if (!registry) return std::nullopt;
    const std::optional<TerminalTaskState> state = registry->latestTaskState(terminal);
    if (!state) return std::nullopt;
    return rawValue(*state);
}

bool onTerminalCard(const CanvasStore& canvas, const QUuid& id) {
    for (const CanvasNode& node : canvas.nodes())
        if (const auto* terminal = std::get_if<TerminalNodeContent>(&node.content);
            terminal && terminal->sessionID == id)
            return true;
    return false;
}

bool turnStillOwned(DirectActionHost& host, const DirectTerminalPromptInputs& inputs, bool cancelled) {
    const VoiceTurn& turn = host.turn();
    const quint64 epoch = inputs.captured.epoch;
    return !cancelled && host.isActive() && !host.privacyPurgeInProgress() &&
           host.sessionGeneration() == inputs.captured.generation && turn.epoch() == epoch &&
           turn.providerEffectEpoch(VoiceTurn::ProviderEffect::nonTerminal) != epoch;
}

void claim(DirectActionHost& host, const DirectTerminalPromptInputs& inputs, const QString& signature) {
    host.directPaths().terminalPrompt.arbiter().claim = LocalProviderEffectArbiter::Claim{
        inputs.callID, signature, inputs.utterance, inputs.captured.epoch, LocalProviderEffectArbiter::Phase::running};
    host.takeTurnOver(LocalReplySuppression::directTerminalPrompt, true);
}

QString uuidText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toLower(); }

}  // namespace

std::optional<DirectPathOutcome> completeStatusRead(DirectActionHost& host, const DirectTerminalPromptInputs& inputs,
                                                    const SemanticTerminalDelegationTarget& target, bool cancelled) {
    VoiceSessionServices& services = host.directServices();
    if (!services.canvas || !services.terminals) return std::nullopt;
    const CanvasStore& canvas = *services.canvas;
    const VoiceTurn& turn = host.turn();
    const quint64 epoch = inputs.captured.epoch;
    TerminalSession* session = services.terminals->session(target.id);
    const bool active = canvas.activeTerminalSessionIDs().contains(target.id);
    const bool live = session && canvas.isTerminalDestinationLive(*session);
    const bool titled = session && session->title() == target.title;
    if (!turnStillOwned(host, inputs, cancelled) || !active || !live || !titled) {
        qCInfo(lcDirectTerminalStatus,
               "direct terminal status guard rejected cancelled=%d active=%d purge=%d generation=%d epoch=%d "
               "provider_nonterminal=%d target_active=%d session=%d running=%d title=%d",
               cancelled, host.isActive(), host.privacyPurgeInProgress(),
               host.sessionGeneration() == inputs.captured.generation, turn.epoch() == epoch,
               turn.providerEffectEpoch(VoiceTurn::ProviderEffect::nonTerminal) == epoch, active, session != nullptr,
               live, titled);
        return std::nullopt;
    }
    claim(host, inputs, QStringLiteral("terminal-status:") + uuidText(target.id));
    QString state = trackedTaskState(host, target.id)
                        .value_or(canvas.isTerminalDestinationReady(*session) ? QStringLiteral("none")
                                                                              : QStringLiteral("waiting_for_user"));
    qCInfo(lcDirectTerminalStatus, "direct terminal status completed task_state=%s", qPrintable(state));
    const QJsonObject result{{QStringLiteral("status"), QStringLiteral("succeeded")},
                             {QStringLiteral("verified"), true},
                             {QStringLiteral("terminal"), DisplayText::withoutHiddenCharacters(target.title)},
                             {QStringLiteral("task_state"), state}};
    host.directPaths().terminalPrompt.arbiter().finish(inputs.callID, true);
    host.reportTerminalRead({ToolResponseRecord{std::nullopt, wireName(ToolName::readTerminal), result}});
    return DirectPathOutcome{true, result,
                             LocalEffectIdentity{ToolName::readTerminal, TerminalTargetBinder::idText(target.id), {}}};
}

std::optional<DirectPathOutcome> completeAggregateStatusRead(DirectActionHost& host,
                                                             const DirectTerminalPromptInputs& inputs, bool cancelled) {
    VoiceSessionServices& services = host.directServices();
    if (!services.canvas || !services.terminals) return std::nullopt;
    const CanvasStore& canvas = *services.canvas;
    QList<TerminalSession*> coding;
    for (const QUuid& id : inputs.candidates) {
        TerminalSession* session = services.terminals->session(id);
        if (!session || session->agent == AgentKind::shell || !onTerminalCard(canvas, id)) continue;
        if (!canvas.isTerminalDestinationLive(*session)) continue;
        coding.append(session);
    }
    if (!turnStillOwned(host, inputs, cancelled) || coding.isEmpty()) return std::nullopt;

    QStringList ids;
    for (const TerminalSession* session : std::as_const(coding)) ids.append(uuidText(session->id));
    claim(host, inputs, QStringLiteral("terminal-readiness-summary:") + ids.join(u','));

    QStringList ready;
    QStringList working;
    QStringList attention;
    for (TerminalSession* session : std::as_const(coding)) {
        // The chat side is not asked: an idle composer at a ready prompt is what reads as ready.
        const bool idle = session->deliveryComposerState() == TerminalComposerState::empty &&
                          session->runtimeState() == TerminalRuntimeState::ready;
        const QString state = trackedTaskState(host, session->id)
                                  .value_or(idle ? QStringLiteral("none") : QStringLiteral("waiting_for_user"));
        const QString title = DisplayText::withoutHiddenCharacters(session->title());
        if (state == u"delivered" || state == u"running")
            working.append(title);
        else if (state == u"completed" || state == u"none")
            ready.append(title);
        else
            attention.append(title);
    }
    QStringList parts;
    if (!ready.isEmpty()) parts.append(QStringLiteral("Ready: ") + ready.join(QStringLiteral(", ")));
    if (!working.isEmpty()) parts.append(QStringLiteral("Working: ") + working.join(QStringLiteral(", ")));
    if (!attention.isEmpty()) parts.append(QStringLiteral("Needs attention: ") + attention.join(QStringLiteral(", ")));
    const QString message = parts.join(QStringLiteral(". ")) + u'.';
    const QString title = QStringLiteral("Agent readiness checked");
    host.postToast(attention.isEmpty() ? ToastStyle::info : ToastStyle::warning, title, message, 15s);
    host.appendAssistantCaption(title + QStringLiteral(". ") + message);
    qCInfo(lcDirectTerminalStatus, "aggregate terminal status completed ready=%lld working=%lld attention=%lld",
           static_cast<long long>(ready.size()), static_cast<long long>(working.size()),
           static_cast<long long>(attention.size()));

    const QJsonObject result{{QStringLiteral("status"), QStringLiteral("succeeded")},
                             {QStringLiteral("verified"), true},
                             {QStringLiteral("readiness_summary"), true},
                             {QStringLiteral("ready_agents"), QJsonArray::fromStringList(ready)},
                             {QStringLiteral("working_agents"), QJsonArray::fromStringList(working)},
                             {QStringLiteral("needs_attention_agents"), QJsonArray::fromStringList(attention)}};
    host.directPaths().terminalPrompt.arbiter().finish(inputs.callID, true);
    return DirectPathOutcome{true, result, LocalEffectIdentity{ToolName::canvasState, ids.join(u','), {}}};
}

}  // namespace qm::DirectTerminalStatus
