#include "Orchestrator/Authority/ConfirmationGatePolicy.h"

#include <algorithm>

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>

#include "Agents/Kinds/AgentKind.h"
#include "Core/Tools/ToolActuationSurface.h"
#include "DispatchAuthority/ComputerControl/ComputerControlConsequencePolicy.h"
#include "DispatchAuthority/ComputerControl/ComputerControlRetrySupervisor.h"
#include "DispatchAuthority/Driver/BackgroundComputerUsePolicy.h"
#include "DispatchAuthority/Driver/DesktopComputerDriverLoopGuard.h"
#include "DispatchAuthority/Driver/DriverConfirmationPolicy.h"
#include "DispatchAuthority/Driver/DriverToolVocabulary.h"
#include "Foundation/Text/UnicodeText.h"
#include "Orchestrator/Authority/WordRules.h"
#include "Orchestrator/Gate/GateBindingsJson.h"
#include "Orchestrator/Gate/GateKeys.h"
#include "Orchestrator/Gate/ToolExecutionContext.h"
#include "Orchestrator/Tools/ToolSurface.h"

namespace qm::ConfirmationGatePolicy {
namespace {

constexpr qsizetype kGoalDetailCharacters = 160;

// The strings of an array that holds nothing else; none for any other value.
std::optional<QStringList> stringArray(const QJsonValue& value) {
    if (!value.isArray()) return std::nullopt;
    QStringList strings;
    for (const QJsonValue& element : value.toArray()) {
        if (!element.isString()) return std::nullopt;
        strings.append(element.toString());
    }
    return strings;
}

std::optional<Question> forceQuitQuestion(const QJsonObject& args) {
    const std::optional<QString> action = IntentAuthority::stringArgument(args, QStringLiteral("action"));
    const std::optional<QString> name = IntentAuthority::stringArgument(args, QStringLiteral("name"));
    if (!action || action->toLower() != QLatin1String("force_quit") || !name) return std::nullopt;
    return Question{QStringLiteral("Force quit this app?"), *name};
}

std::optional<Question> shortcutQuestion(const QJsonObject& args, const GateBindings& bound) {
    // Keys bound to a menu item were already judged by that item.
    if (bound.menuPath) return std::nullopt;
    const std::optional<QString> keys = IntentAuthority::stringArgument(args, QStringLiteral("keys"));
    if (!keys) return std::nullopt;
    return ComputerControlConsequencePolicy::shortcutQuestion(*keys).transform([&](const QString& question) {
        return Question{question, *keys};
    });
}

std::optional<Question> driverQuestion(const QJsonObject& args) {
    // An alias or a tool named inside the arguments runs as its canonical tool, so the
    // question is chosen for that tool.
    const DriverToolVocabulary::DecodedCall call = DriverToolVocabulary::decodedCall(args);
    // Arguments that are no JSON object count as none.
    return DriverConfirmationPolicy::confirmationQuestion(call.tool, call.arguments.value_or(QJsonObject()), {})
        .transform([&](const QString& question) {
            return Question{question, call.tool};
        });
}

Question delegationQuestion(const QJsonObject& args) {
    const QString agentText =
        IntentAuthority::stringArgument(args, QStringLiteral("agent")).value_or(QStringLiteral("claude"));
    const QString agentName = AgentKinds::parse(agentText)
                                  .transform([](AgentKind kind) { return displayName(kind); })
                                  .value_or(QStringLiteral("the agent"));
    const QStringList apps = stringArray(args.value(QStringLiteral("apps"))).value_or(QStringList());
    const QString goal = IntentAuthority::stringArgument(args, QStringLiteral("goal")).value_or(QString());
    const QList<qsizetype> boundaries = UnicodeText::characterBoundaries(goal);
    const QString detail =
        boundaries.size() > kGoalDetailCharacters + 1 ? goal.left(boundaries[kGoalDetailCharacters]) : goal;
    return {QStringLiteral("Let ") + agentName + QStringLiteral(" control ") +
                BackgroundComputerUsePolicy::spokenList(apps) + QStringLiteral(" in the background for this task?"),
            detail};
}

// A command read off the screen was never heard by the user: it is read back whole (it fits
// the read-back's length, or the authority refused it) before it runs.
std::optional<Question> screenCommandQuestion(ToolName name, const QJsonObject& args, const GateBindings& bound) {
    if (!bound.screen.commandAuthority) return std::nullopt;
    std::optional<QString> command;
    if (name == ToolName::runShell) {
        command = IntentAuthority::stringArgument(args, QStringLiteral("command"));
    } else if (name == ToolName::sendPrompt && bound.terminal.isShell()) {
        command = IntentAuthority::stringArgument(args, QStringLiteral("text"));
    }
    if (!command) return std::nullopt;
    return Question{QStringLiteral("Run this command from the screen: ") + *command + u'?', *command};
}

const QStringList kContentKeys{"text",  "composer_now", "recent_output", "page_text",     "content",
                               "links", "output",       "answer",        "selected_text", "clipboard"};

}  // namespace

std::optional<Question> confirmationGate(ToolName name, const QJsonObject& args) {
    return confirmationGate(name, args, GateBindingsJson::readForRules(args));
}

std::optional<Question> confirmationGate(ToolName name, const QJsonObject& args, const GateBindings& bound) {
    switch (name) {
    case ToolName::appAction: return forceQuitQuestion(args);
    case ToolName::pressKeys: return shortcutQuestion(args, bound);
    case ToolName::computerDriver: return driverQuestion(args);
    case ToolName::delegateComputerUse: return delegationQuestion(args);
    default: return screenCommandQuestion(name, args, bound);
    }
}

std::optional<Question> uncertainWideningQuestion(ToolName name, const QJsonObject& args,
                                                  const ToolExecutionContext& context, qsizetype affected) {
    if (name != ToolName::closeAllTerminals) return std::nullopt;
    const QStringList heard = IntentAuthority::normalizedWords(IntentAuthority::foldedText(context.userIntent));
    const auto differs = [&](const QString& other) {
        return IntentAuthority::normalizedWords(IntentAuthority::foldedText(other)) != heard;
    };
    if (std::ranges::none_of(context.alternateAuthorityIntents, differs) &&
        std::ranges::none_of(context.unalignedTranscripts, differs))
        return std::nullopt;
    const QString scope = IntentAuthority::stringArgument(args, QStringLiteral("scope")).value_or(QString()).toLower();
    const QString cards = scope == u"terminals" ? QStringLiteral("terminal") : QStringLiteral("agent terminal");
    const QString noun = affected == 1 ? cards : cards + u's';
    const QString title = QStringLiteral("Close all %1 %2?").arg(affected).arg(noun);
    return Question{title, QStringLiteral("Every %1 on this canvas closes.").arg(cards)};
}

std::optional<Question> confirmationGate(const QString& name, const QJsonObject& args) {
    const std::optional<ToolName> tool = toolName(name);
    if (!tool) return std::nullopt;
    return confirmationGate(*tool, args);
}

std::optional<QString> confirmationActuationSurface(ToolName name) {
    return actuationSurface(name).transform([](ToolActuationSurface surface) { return wireName(surface); });
}

std::optional<QString> confirmationActuationSurface(const QString& toolName) {
    const std::optional<ToolName> tool = qm::toolName(toolName);
    if (!tool) return std::nullopt;
    return confirmationActuationSurface(*tool);
}

bool isComputerControlOperation(ToolName tool, const QJsonObject& args) {
    const auto has = [&](const char* key) { return args.value(QLatin1String(key)).isString(); };
    switch (tool) {
    case ToolName::computerDriver: return true;
    case ToolName::listScreenElements: return has("name") || has("task_token");
    case ToolName::openApp:
    case ToolName::finishComputerUse: return has("task_token");
    case ToolName::clickScreenPoint: return has("visual_snapshot_token");
    default: break;
    }
    if (!toolRow(tool).has(ToolTrait::snapshotControl)) return false;
    if (has("snapshot_token")) return true;
    const QJsonValue task = args.value(GateKeys::kComputerControlTask);
    return task.isBool() && task.toBool();
}

bool isComputerControlOperation(const QString& name, const QJsonObject& args) {
    const std::optional<ToolSurface::ResolvedToolCall> call = ToolSurface::resolveLiveToolCall(name, args);
    return call && isComputerControlOperation(call->name, call->args);
}

namespace {

// The key of a call that neither drives the desktop nor controls the computer: the epoch, the
// name the call came under, its action and its target.
QString plainRetryBrakeKey(const QString& name, const QJsonObject& args, const ToolExecutionContext& context) {
    QString target;
    for (const char* key : {"terminal", "reference", "browser", "name", "app"}) {
        if (const std::optional<QString> value = IntentAuthority::stringArgument(args, QString::fromLatin1(key))) {
            target = *value;
            break;
        }
    }
    return QStringList{QString::number(context.userIntentEpoch.value_or(0)), name,
                       IntentAuthority::stringArgument(args, QStringLiteral("action")).value_or(QString()).toLower(),
                       target.toLower()}
        .join(QLatin1Char('|'));
}

}  // namespace

std::optional<QString> retryBrakeKey(ToolName name, const QJsonObject& args, const ToolExecutionContext& context) {
    if (name == ToolName::computerDriver)
        return DesktopComputerDriverLoopGuard::retryBrakeKey(args, context.userIntentEpoch);
    if (isComputerControlOperation(name, args))
        return ComputerControlRetrySupervisor::actionIdentity(name, args, context.userIntentEpoch);
    return plainRetryBrakeKey(wireName(name), args, context);
}

std::optional<QString> retryBrakeKey(const QString& name, const QJsonObject& args,
                                     const ToolExecutionContext& context) {
    // A facade keeps its own name in the key; only its resolved call decides whether it
    // controls the computer.
    if (!ToolSurface::isLiveFacadeName(name)) {
        if (const std::optional<ToolName> tool = toolName(name)) return retryBrakeKey(*tool, args, context);
        return plainRetryBrakeKey(name, args, context);
    }
    if (isComputerControlOperation(name, args))
        return ComputerControlRetrySupervisor::actionIdentity(name, args, context.userIntentEpoch);
    return plainRetryBrakeKey(name, args, context);
}

bool retryFailureCountsTowardBrake(ToolName name, const QJsonObject& args, const QJsonObject& result) {
    if (isComputerControlOperation(name, args))
        return ComputerControlRetrySupervisor::failureCountsTowardBrake(name, result);
    return result.contains(QStringLiteral("error"));
}

bool retryFailureCountsTowardBrake(const QString& name, const QJsonObject& args, const QJsonObject& result) {
    if (isComputerControlOperation(name, args))
        return ComputerControlRetrySupervisor::failureCountsTowardBrake(name, result);
    return result.contains(QStringLiteral("error"));
}

bool toolResultMayContainUntrustedContent(const QString& name, const QJsonObject& args, const QJsonObject& result) {
    for (const QString& key : kContentKeys) {
        if (result.contains(key)) return true;
    }
    const QJsonValue observed = result.value(QStringLiteral("observation_succeeded"));
    if (observed.isBool() && observed.toBool()) return true;
    if (result.contains(QStringLiteral("error"))) {
        const std::optional<QString> code = IntentAuthority::stringArgument(result, QStringLiteral("failure_code"));
        if (!code) return true;
        // Codes the system writes itself carry no outside text.
        return !ToolSurface::selfAuthoredFailureCodes().contains(*code) &&
               !code->startsWith(QLatin1String("computer_control_"));
    }
    return ToolSurface::riskProfile(name, args).untrustedContentResult;
}

}  // namespace qm::ConfirmationGatePolicy
