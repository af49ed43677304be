#include "DispatchAuthority/Driver/DriverConfirmationPolicy.h"

#include <limits>

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>

#include "DispatchAuthority/ComputerControl/ComputerControlConsequencePolicy.h"
#include "DispatchAuthority/Driver/DriverToolVocabulary.h"

namespace qm::DriverConfirmationPolicy {
namespace {

QString killQuestion(const QJsonObject& arguments, const RunningApplicationName& runningApplicationName) {
    const std::optional<qint64> pid = DriverToolVocabulary::intValue(arguments.value(QStringLiteral("pid")));
    // Only a real process id is looked up: the value may be anything the model wrote.
    if (pid && *pid > 0 && *pid <= std::numeric_limits<pid_t>::max() && runningApplicationName) {
        const std::optional<QString> name = runningApplicationName(static_cast<pid_t>(*pid));
        if (name && !name->isEmpty())
            return QStringLiteral("Quit ") + *name + QStringLiteral("? Unsaved work there may be lost.");
    }
    return QStringLiteral("Quit that app? Unsaved work there may be lost.");
}

bool isOrStartsWith(const QString& title, QLatin1String phrase) {
    return title == phrase || title.startsWith(phrase + QLatin1Char(' '));
}

QString trimmedOf(const QString& text, const QString& characters) {
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && characters.contains(text[start])) ++start;
    while (end > start && characters.contains(text[end - 1])) --end;
    return text.mid(start, end - start);
}

}  // namespace

std::optional<QString> confirmationQuestion(const QString& tool, const QJsonObject& arguments,
                                            const RunningApplicationName& runningApplicationName) {
    if (tool == QLatin1String("kill_app")) return killQuestion(arguments, runningApplicationName);
    if (tool == QLatin1String("install_extension")) {
        const QJsonValue name = arguments.value(QStringLiteral("name"));
        return QStringLiteral("Install the ") + (name.isString() ? name.toString() : QStringLiteral("requested")) +
               QStringLiteral(" browser extension for Computer Use?");
    }
    if (tool == QLatin1String("install_ffmpeg"))
        return QStringLiteral("Download and install ffmpeg for screen recording?");
    if (tool == QLatin1String("set_config")) return QStringLiteral("Change a Computer Use setting?");
    if (tool == QLatin1String("replay_trajectory"))
        return QStringLiteral("Replay the recorded actions on your computer?");
    if (tool == QLatin1String("page")) {
        if (arguments.value(QStringLiteral("action")) != QJsonValue(QStringLiteral("enable_javascript_apple_events")))
            return std::nullopt;
        return QStringLiteral("Let Computer Use run JavaScript in that browser? It will quit and reopen the browser.");
    }
    if (tool == QLatin1String("invoke_menu")) {
        const QJsonValue path = arguments.value(QStringLiteral("path"));
        if (!path.isArray() || path.toArray().isEmpty() || !path.toArray().last().isString()) return std::nullopt;
        return destructiveMenuQuestion(path.toArray().last().toString());
    }
    if (tool == QLatin1String("hotkey") || tool == QLatin1String("press_key")) {
        const std::optional<QString> chord = DriverToolVocabulary::shortcutCombo(tool, arguments);
        if (!chord) return std::nullopt;
        return ComputerControlConsequencePolicy::shortcutQuestion(*chord);
    }
    return std::nullopt;
}

std::optional<QString> destructiveMenuQuestion(const QString& title) {
    const QString normalized = trimmedOf(title.trimmed(), QStringLiteral(".\u2026")).trimmed().toLower();
    if (isOrStartsWith(normalized, QLatin1String("force quit")))
        return QStringLiteral("Force quit an app? Unsaved work there may be lost.");
    if (isOrStartsWith(normalized, QLatin1String("quit")))
        return QStringLiteral("Quit this app? Unsaved work there may be lost.");
    if (isOrStartsWith(normalized, QLatin1String("log out"))) return QStringLiteral("Log out of your computer?");
    if (normalized == QLatin1String("shut down")) return QStringLiteral("Shut down your computer?");
    if (normalized == QLatin1String("restart")) return QStringLiteral("Restart your computer?");
    if (isOrStartsWith(normalized, QLatin1String("empty trash")) ||
        isOrStartsWith(normalized, QLatin1String("empty bin")))
        return QStringLiteral("Empty the Trash?");
    if (isOrStartsWith(normalized, QLatin1String("delete immediately")))
        return QStringLiteral("Delete the selection immediately?");
    return std::nullopt;
}

QString activityLabel(const QString& tool) {
    static const QHash<QString, QString> labels = [] {
        const struct {
            std::initializer_list<const char*> tools;
            const char* label;
        } rows[] = {
            {{"list_apps", "list_windows"}, "Checking what's open"},
            {{"get_window_state", "get_accessibility_tree", "get_browser_state"}, "Looking at the window"},
            {{"get_desktop_state", "zoom", "parse_visual_regions"}, "Looking at the screen"},
            {{"click", "double_click", "right_click", "browser_click"}, "Clicking"},
            {{"type_text", "set_value", "browser_type"}, "Typing"},
            {{"press_key", "hotkey"}, "Pressing keys"},
            {{"scroll"}, "Scrolling"},
            {{"drag"}, "Dragging"},
            {{"invoke_menu"}, "Using the menu"},
            {{"launch_app", "bring_to_front"}, "Opening the app"},
            {{"browser_navigate", "page"}, "Working in the page"},
        };
        QHash<QString, QString> table;
        for (const auto& row : rows) {
            for (const char* name : row.tools) table.insert(QString::fromLatin1(name), QString::fromUtf8(row.label));
        }
        return table;
    }();
    return QStringLiteral("Computer Use \u00b7 ") + labels.value(tool, QStringLiteral("Working on your computer")) +
           QChar(0x2026);
}

}  // namespace qm::DriverConfirmationPolicy
