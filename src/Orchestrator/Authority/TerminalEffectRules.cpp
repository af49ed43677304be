#include <optional>

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include "Canvas/Store/UserCaptureScope.h"
#include "Orchestrator/Authority/EffectRules.h"
#include "Orchestrator/Authority/SpokenNumbers.h"
#include "Orchestrator/Authority/StrictBinding.h"
#include "Orchestrator/Authority/TerminalPayloadGrounding.h"
#include "Orchestrator/Authority/TerminalTargets.h"
#include "Orchestrator/Authority/TypingBinding.h"
#include "Orchestrator/Authority/WordRules.h"
#include "Orchestrator/Desktop/ScreenGroundedDeliveryPolicy.h"
#include "Terminal/Sessions/Delivery/TerminalPromptInputPolicy.h"
#include "Terminal/Sessions/Launch/AgentKind.h"

namespace qm::IntentAuthority::effect {

namespace {
// Named, so that these never meet another file's helpers in a unity batch.
namespace terminalEffects {

const PhraseList kScreenshot{"screenshot", "capture my screen", "capture the screen", "take a screenshot",
                             "take screenshot"};
const PhraseList kAttach{"attach",     "send it to", "give it to",  "pass it to",
                         "hand it to", "drop it on", "drop it onto"};
const PhraseList kShellTerminal{"open terminal",  "create terminal", "start terminal",
                                "plain terminal", "open a terminal", "new terminal",
                                "open shell",     "start shell",     "zsh"};
const PhraseList kCodex{"codex", "kodex", "code x", "cortex agent", "cortex terminal"};
const PhraseList kAnyAgent{"any agent", "any coding agent", "whichever agent", "whatever agent"};
const PhraseList kStartVerbs{"open ", "create ", "start ", "launch ", "spin up"};
const PhraseList kCreateVerbs{kStartVerbs.stored() + QStringList{QStringLiteral("new terminal")}};
const PhraseList kShellDelivery{"run ", "execute ", "command ", "send to", "type "};
const PhraseList kAgentDelivery{"ask ",     "tell ",          "send ",      "pass ",       "paste ",
                                "delegate", "have the agent", "have codex", "have claude", "prompt "};

bool hasCaptureScope(const Frame& frame) {
    return UserCaptureScopes::parse(frame.args.value(QLatin1String("capture_scope"))).has_value();
}

bool captureScreenshot(const Frame& frame) { return frame.sensitiveAccess && hasCaptureScope(frame); }

bool captureAndAttachScreenshot(const Frame& frame) {
    if (!hasCaptureScope(frame) || !frame.sensitiveAccess) return false;
    if (frame.semantic) return terminalTargetIsLocallyBound(frame.args);
    return frame.has(kScreenshot) && frame.has(kAttach) && terminalPromptTargetIsBound(frame.args, frame.folded);
}

bool deepReasoning(const Frame& frame) {
    if (!frame.sensitiveAccess) return false;
    return frame.semantic || strictTargetIsBound(QStringLiteral("prompt"), frame.args, frame.folded);
}

bool directoryIsBound(const Frame& frame) {
    return strictPathIsBound(QStringLiteral("directory"), frame.args, frame.folded, false);
}

// Whether the words name this kind of terminal, by the names a recogniser tends to hear.
bool kindIsNamed(const Frame& frame, AgentKind kind) {
    switch (kind) {
    case AgentKind::shell: return frame.has(kShellTerminal);
    case AgentKind::claude: return frame.holds("claude") || frame.holds("cloud code");
    case AgentKind::codex: return frame.has(kCodex);
    case AgentKind::gemini: return frame.holds("gemini");
    case AgentKind::opencode: return frame.holds("opencode") || frame.holds("open code");
    case AgentKind::cursor: return frame.holds("cursor");
    case AgentKind::grok: return frame.holds("grok");
    }
    return false;
}

bool createTerminal(const Frame& frame) {
    const std::optional<QString> agent = frame.string("agent");
    const std::optional<AgentKind> kind = agent ? AgentKinds::parse(*agent) : std::nullopt;
    if (!kind) return false;
    if (frame.semantic) return directoryIsBound(frame);
    // "Start whichever agent" leaves the choice of agent to us, but a shell is no agent.
    const bool named =
        kindIsNamed(frame, *kind) || (*kind != AgentKind::shell && frame.has(kAnyAgent) && frame.has(kStartVerbs));
    return named && frame.has(kCreateVerbs) && directoryIsBound(frame);
}

bool openAgentSuite(const Frame& frame) { return frame.semantic && directoryIsBound(frame); }

bool installTerminalAgent(const Frame& frame) {
    return frame.semantic && frame.string("_resolved_install_recipe_id").has_value();
}

bool updateTerminalAgent(const Frame& frame) {
    return frame.semantic && frame.string("_resolved_update_agent").has_value() &&
           frame.string("_resolved_update_executable").has_value();
}

bool handoffTerminalOutput(const Frame& frame) {
    return frame.semantic && frame.string("_resolved_handoff_source_id").has_value() &&
           frame.string("_resolved_terminal_id").has_value() && frame.string("instruction").has_value() &&
           frame.boolean("submit").has_value();
}

// A command read off the screen reaches a shell only as the exact text a trusted plan
// carries and the user can hear read back whole, in one line.
bool screenCommandDelivery(const Frame& frame) {
    if (!frame.semantic || frame.tool != QLatin1String("send_prompt") || !frame.isTrue("submit")) return false;
    if (!terminalTargetIsLocallyBound(frame.args)) return false;
    const std::optional<QString> text = frame.string("text");
    return text && ScreenGroundedDeliveryPolicy::commandFitsExactConfirmation(text) &&
           TerminalPromptInputPolicy::normalizedForDelivery(*text).has_value();
}

bool deliversPrompt(const Frame& frame) {
    const std::optional<QString> agent = frame.string("_resolved_terminal_agent");
    const bool shellTarget = agent && AgentKinds::fromRawValue(*agent) == AgentKind::shell;
    if (shellTarget && frame.isTrue("_resolved_screen_command_authority")) return screenCommandDelivery(frame);
    const bool grounded = terminalDeliveryPayloadIsGrounded(frame.args, frame.userIntent, frame.recentUserIntents);
    if (!shellTarget && frame.semantic) return terminalTargetIsLocallyBound(frame.args) && grounded;
    const bool targetAndPayload = grounded && terminalPromptTargetIsBound(frame.args, frame.folded);
    if (frame.semantic) return targetAndPayload;
    if (shellTarget) return targetAndPayload && frame.has(kShellDelivery);
    // The binder already settled that the utterance itself is the prompt.
    if (frame.isTrue("_resolved_terminal_authoritative_payload")) return targetAndPayload;
    return targetAndPayload && frame.has(kAgentDelivery);
}

bool answerTerminalQuestion(const Frame& frame) {
    return frame.semantic && frame.string("_resolved_terminal_id").has_value() &&
           frame.string("_resolved_question_id").has_value() &&
           frame.integer("_resolved_question_generation").has_value();
}

bool submitTerminalPrompt(const Frame& frame) {
    if (frame.semantic) return verifiedTerminalDraftIsLocallyBound(frame.args);
    return terminalDraftContinuationTargetIsBound(frame.args, frame.folded);
}

bool terminalIsNamed(const Frame& frame) {
    return frame.semantic || strictTargetIsBound(QStringLiteral("terminal"), frame.args, frame.folded);
}

bool closeAllTerminals(const Frame& frame) {
    const QString scope = frame.lowered("scope", QStringLiteral("agents"));
    return frame.semantic && (scope == QLatin1String("agents") || scope == QLatin1String("terminals"));
}

bool remember(const Frame& frame) {
    if (!frame.semantic && !explicitlyAuthorizesMemory(frame.folded)) return false;
    return strictTargetIsBound(QStringLiteral("note"), frame.args, frame.folded);
}

}  // namespace terminalEffects
}  // namespace

QList<RuleRow> terminalEffectRules() {
    using namespace terminalEffects;
    return {
        {{QStringLiteral("delegate_computer_use")}, [](const Frame&) { return false; }},
        {{QStringLiteral("computer_driver")}, [](const Frame&) { return true; }},
        {{QStringLiteral("capture_screenshot")}, captureScreenshot},
        {{QStringLiteral("look_at_screen")}, [](const Frame& frame) { return frame.sensitiveAccess; }},
        {{QStringLiteral("capture_and_attach_screenshot")}, captureAndAttachScreenshot},
        {{QStringLiteral("deep_reasoning")}, deepReasoning},
        {{QStringLiteral("create_terminal")}, createTerminal},
        {{QStringLiteral("open_agent_suite")}, openAgentSuite},
        {{QStringLiteral("install_terminal_agent")}, installTerminalAgent},
        {{QStringLiteral("update_terminal_agent")}, updateTerminalAgent},
        {{QStringLiteral("handoff_terminal_output")}, handoffTerminalOutput},
        {{QStringLiteral("send_prompt"), QStringLiteral("append_terminal_prompt")}, deliversPrompt},
        {{QStringLiteral("answer_terminal_question")}, answerTerminalQuestion},
        {{QStringLiteral("submit_terminal_prompt")}, submitTerminalPrompt},
        {{QStringLiteral("set_terminal_presentation"), QStringLiteral("configure_terminal_agent"),
          QStringLiteral("new_terminal_conversation"), QStringLiteral("reopen_terminal_conversation"),
          QStringLiteral("list_agent_conversations"), QStringLiteral("interrupt_terminal"),
          QStringLiteral("focus_terminal"), QStringLiteral("make_canvas_primary")},
         terminalIsNamed},
        {{QStringLiteral("close_all_terminals")}, closeAllTerminals},
        {{QStringLiteral("remember")}, remember},
    };
}

}  // namespace qm::IntentAuthority::effect
