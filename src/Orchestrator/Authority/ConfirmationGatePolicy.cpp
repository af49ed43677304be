#include "Orchestrator/Authority/ConfirmationGatePolicy.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>

#include "DispatchAuthority/ComputerControl/ComputerControlPolicy.h"
#include "DispatchAuthority/ComputerControl/ComputerControlRetrySupervisor.h"
#include "DispatchAuthority/Driver/BackgroundComputerUsePolicy.h"
#include "DispatchAuthority/Driver/DesktopComputerDriverLoopGuard.h"
#include "DispatchAuthority/Driver/DriverConfirmationPolicy.h"
#include "DispatchAuthority/Driver/DriverToolVocabulary.h"
#include "Foundation/Text/UnicodeText.h"
#include "Orchestrator/Authority/WordRules.h"
#include "Orchestrator/Gate/ToolExecutionContext.h"
#include "Orchestrator/Tools/ToolSurface.h"
#include "Terminal/Sessions/Launch/AgentKind.h"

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

std::optional<Question> shortcutQuestion(const QJsonObject& args) {
    // Keys bound to a menu item were already judged by that item.
    if (stringArray(args.value(QStringLiteral("_resolved_menu_path")))) return std::nullopt;
    const std::optional<QString> keys = IntentAuthority::stringArgument(args, QStringLiteral("keys"));
    if (!keys) return std::nullopt;
    return ComputerControlPolicy::destructiveShortcutQuestion(*keys).transform([&](const QString& question) {
        return Question{question, *keys};
    });
}

std::optional<Question> driverQuestion(const QJsonObject& args) {
    // An alias or a tool named inside the arguments runs as its canonical tool, so the
    // question is chosen for that tool.
    const QJsonObject call = DriverToolVocabulary::canonicalDriverCall(args);
    const QString tool = call.value(QStringLiteral("tool")).toString();
    const QJsonValue raw = call.contains(QStringLiteral("arguments")) ? call.value(QStringLiteral("arguments"))
                                                                      : call.value(QStringLiteral("driver_arguments"));
    const QJsonObject arguments = DriverToolVocabulary::decodedArguments(raw).value_or(QJsonObject());
    return DriverConfirmationPolicy::confirmationQuestion(tool, arguments, {}).transform([&](const QString& question) {
        return Question{question, tool};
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
std::optional<Question> screenCommandQuestion(const QString& name, const QJsonObject& args) {
    if (!IntentAuthority::isTrueArgument(args, QStringLiteral("_resolved_screen_command_authority")))
        return std::nullopt;
    std::optional<QString> command;
    if (name == QLatin1String("run_shell")) {
        command = IntentAuthority::stringArgument(args, QStringLiteral("command"));
    } else if (name == QLatin1String("send_prompt") &&
               IntentAuthority::stringArgument(args, QStringLiteral("_resolved_terminal_agent")) ==
                   rawValue(AgentKind::shell)) {
        command = IntentAuthority::stringArgument(args, QStringLiteral("text"));
    }
    if (!command) return std::nullopt;
    return Question{QStringLiteral("Run this command from the screen: ") + *command + u'?', *command};
}

// The internal call a facade stands for; any other name as it is. None for a facade
// call that does not resolve.
std::optional<ToolSurface::ResolvedToolCall> internalCall(const QString& name, const QJsonObject& args) {
    if (!ToolSurface::isLiveFacadeName(name)) return ToolSurface::ResolvedToolCall{name, args};
    return ToolSurface::resolveLiveToolCall(name, args);
}

const QStringList kContentKeys{"text",  "composer_now", "recent_output", "page_text",     "content",
                               "links", "output",       "answer",        "selected_text", "clipboard"};

}  // namespace

std::optional<Question> confirmationGate(const QString& name, const QJsonObject& args) {
    if (name == QLatin1String("app_action")) return forceQuitQuestion(args);
    if (name == QLatin1String("press_keys")) return shortcutQuestion(args);
    if (name == QLatin1String("computer_driver")) return driverQuestion(args);
    if (name == QLatin1String("delegate_computer_use")) return delegationQuestion(args);
    return screenCommandQuestion(name, args);
}

std::optional<QString> confirmationActuationSurface(const QString& toolName) {
    static const QHash<QString, QString> surfaces = [] {
        const struct {
            const char* surface;
            std::initializer_list<const char*> tools;
        } rows[] = {
            {"terminal", {"send_prompt", "append_terminal_prompt", "submit_terminal_prompt"}},
            {"browser", {"browser_fill", "browser_click_text", "browser_media", "browser_navigate"}},
            {"media", {"play_on_spotify", "play_media", "media_control"}},
            {"app_window", {"manage_window", "app_action"}},
            {"computer_use",
             {"click_element", "click_element_sequence", "click_screen_point", "scroll_screen_elements", "press_keys",
              "type_text", "computer_driver"}},
        };
        QHash<QString, QString> table;
        for (const auto& row : rows) {
            for (const char* tool : row.tools)
                table.insert(QString::fromLatin1(tool), QString::fromLatin1(row.surface));
        }
        return table;
    }();
    const auto surface = surfaces.constFind(toolName);
    if (surface == surfaces.cend()) return std::nullopt;
    return *surface;
}

bool isComputerControlOperation(const QString& name, const QJsonObject& args) {
    const std::optional<ToolSurface::ResolvedToolCall> call = internalCall(name, args);
    if (!call) return false;
    const QString& tool = call->name;
    const auto has = [&](const char* key) { return call->args.value(QLatin1String(key)).isString(); };
    if (tool == QLatin1String("computer_driver")) return true;
    if (tool == QLatin1String("list_screen_elements")) return has("name") || has("task_token");
    if (tool == QLatin1String("open_app") || tool == QLatin1String("finish_computer_use")) return has("task_token");
    if (tool == QLatin1String("click_screen_point")) return has("visual_snapshot_token");
    static const QStringList snapshotTools{"click_element", "click_element_sequence", "scroll_screen_elements",
                                           "type_text", "press_keys"};
    if (!snapshotTools.contains(tool)) return false;
    if (has("snapshot_token")) return true;
    const QJsonValue task = call->args.value(QStringLiteral("_resolved_computer_control_task"));
    return task.isBool() && task.toBool();
}

std::optional<QString> retryBrakeKey(const QString& name, const QJsonObject& args,
                                     const ToolExecutionContext& context) {
    if (name == QLatin1String("computer_driver"))
        return DesktopComputerDriverLoopGuard::retryBrakeKey(args, context.userIntentEpoch);
    if (isComputerControlOperation(name, args))
        return ComputerControlRetrySupervisor::actionIdentity(name, args, context.userIntentEpoch);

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
