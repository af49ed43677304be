#include "DispatchAuthority/ComputerControl/ComputerControlPolicy.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QChar>
#include <QJsonValue>

#include "Core/Tools/ToolCallKeys.h"
#include "DispatchAuthority/ComputerControl/ComputerControlResultFields.h"
#include "DispatchAuthority/Driver/CuaSessionManifest.h"

namespace qm::ComputerControlPolicy {
namespace {

namespace Fields = ComputerControlResultFields;

// On this desktop the shortcuts other systems give to Command belong to Ctrl, so every
// spelling of Command is read as Ctrl.
const QString kPrimary = QStringLiteral("ctrl");

const QString kStableIdentityDenial =
    QStringLiteral("The app does not expose a stable identity, so Computer Control stopped.");
const QString kProtectedAppDenial = QStringLiteral(
    "Computer Control does not operate terminals, password managers, keyrings or system settings, so it stopped.");

// A key looked up at the top level, else depth-first in nested dictionaries (not lists).
std::optional<QJsonValue> nestedValue(const QJsonObject& object, const QString& key) {
    const auto found = object.constFind(key);
    if (found != object.constEnd() && !found->isNull() && !found->isUndefined()) return *found;
    for (const QJsonValue& value : object) {
        if (!value.isObject()) continue;
        if (auto nested = nestedValue(value.toObject(), key)) return nested;
    }
    return std::nullopt;
}

std::optional<std::int64_t> integerOf(const std::optional<QJsonValue>& value) {
    if (!value || !value->isDouble()) return std::nullopt;
    const double number = value->toDouble();
    if (std::trunc(number) != number) return std::nullopt;
    return value->toInteger();
}

bool isModifierSymbol(QChar c) {
    return c == QChar(0x2318) || c == QChar(0x2303) || c == QChar(0x2325) || c == QChar(0x21E7);
}

std::optional<QString> canonicalModifier(const QString& alias) {
    for (const auto& [from, to] : modifierAliases())
        if (from == alias) return to;
    return std::nullopt;
}

bool isAcceptedKey(const QString& key) {
    for (int n = 1; n <= 12; ++n)
        if (key == QStringLiteral("f%1").arg(n)) return true;
    // One printable ASCII character: letters, digits, punctuation and symbols.
    if (key.size() == 1 && key.at(0).unicode() > 0x20 && key.at(0).unicode() < 0x7F) return true;
    return namedKeys().contains(key);
}

}  // namespace

const QList<std::pair<QString, QString>>& modifierAliases() {
    static const QList<std::pair<QString, QString>> aliases{
        {"cmd", kPrimary},
        {"command", kPrimary},
        {QStringLiteral("\u2318"), kPrimary},
        {"ctrl", "ctrl"},
        {"control", "ctrl"},
        {QStringLiteral("\u2303"), "ctrl"},
        {"opt", "opt"},
        {"option", "opt"},
        {"alt", "opt"},
        {QStringLiteral("\u2325"), "opt"},
        {"shift", "shift"},
        {QStringLiteral("\u21E7"), "shift"},
        {"fn", "fn"},
    };
    return aliases;
}

const QList<std::pair<QString, QString>>& keyAliases() {
    static const QList<std::pair<QString, QString>> aliases{
        {"enter", "return"},
        {QStringLiteral("\u21A9"), "return"},
        {QStringLiteral("\u23CE"), "return"},
        {QStringLiteral("\u2324"), "return"},
        {"esc", "escape"},
        {QStringLiteral("\u238B"), "escape"},
        {"backspace", "delete"},
        {QStringLiteral("\u232B"), "delete"},
        {QStringLiteral("\u21E5"), "tab"},
        {QStringLiteral("\u2190"), "left"},
        {QStringLiteral("\u2192"), "right"},
        {QStringLiteral("\u2191"), "up"},
        {QStringLiteral("\u2193"), "down"},
        {"spacebar", "space"},
    };
    return aliases;
}

const QStringList& namedKeys() {
    static const QStringList keys{"return", "escape", "tab",  "up",  "down",   "left",    "right",
                                  "space",  "delete", "home", "end", "pageup", "pagedown"};
    return keys;
}

const QStringList& staleSnapshotCodes() {
    static const QStringList codes{"stale_element_token", "snapshot_id_required", "window_id_not_found",
                                   "element_not_found", "stale_snapshot"};
    return codes;
}

const QStringList& observationKeys() {
    static const QStringList keys{"elements",    "tree_markdown",    "windows",
                                  "snapshot_id", "background_input", "degraded_reason"};
    return keys;
}

QString CanonicalShortcut::description() const {
    static const QStringList order{"cmd", "ctrl", "opt", "shift", "fn"};
    QStringList parts;
    for (const QString& modifier : order)
        if (modifiers.contains(modifier)) parts.append(modifier);
    parts.append(key);
    return parts.join(QLatin1Char('+'));
}

std::optional<WindowCandidate> preferredWindow(const QList<WindowCandidate>& candidates,
                                               const QList<QRectF>& appWindowFrames) {
    const auto near = [](double a, double b) { return std::abs(a - b) <= 2.0; };
    for (const QRectF& frame : appWindowFrames) {
        if (!(frame.width() > 1 && frame.height() > 1)) continue;
        std::optional<WindowCandidate> match;
        int matches = 0;
        for (const WindowCandidate& candidate : candidates) {
            const QRectF& c = candidate.frame;
            if (near(c.left(), frame.left()) && near(c.top(), frame.top()) && near(c.width(), frame.width()) &&
                near(c.height(), frame.height())) {
                ++matches;
                match = candidate;
            }
        }
        if (matches == 1) return match;
    }
    if (candidates.isEmpty()) return std::nullopt;
    QList<WindowCandidate> sorted = candidates;
    std::stable_sort(sorted.begin(), sorted.end(), [](const WindowCandidate& a, const WindowCandidate& b) {
        if (a.onScreen != b.onScreen) return a.onScreen;
        const std::int64_t za = a.z.value_or(std::numeric_limits<std::int64_t>::min());
        const std::int64_t zb = b.z.value_or(std::numeric_limits<std::int64_t>::min());
        if (za != zb) return za > zb;
        const double areaA = a.frame.width() * a.frame.height();
        const double areaB = b.frame.width() * b.frame.height();
        if (areaA != areaB) return areaA > areaB;
        return a.id < b.id;
    });
    return sorted.first();
}

bool windowTreeIsComplete(const QJsonObject& windowState) {
    const auto truncated = nestedValue(windowState, "truncated");
    if (truncated && truncated->isBool() && truncated->toBool()) return false;
    const auto complete = nestedValue(windowState, "elements_complete");
    if (!complete || !complete->isBool() || complete->toBool()) return true;
    const auto returned = integerOf(nestedValue(windowState, "returned_element_count"));
    const auto total = integerOf(nestedValue(windowState, "total_element_count"));
    const auto pending = integerOf(nestedValue(windowState, "nodes_pending"));
    const auto reason = nestedValue(windowState, "truncation_reason");
    if (!returned || !total || !pending) return false;
    return *pending == 0 && *returned == *total && !(reason && reason->isString());
}

bool textIsAllowed(const QString& text) {
    if (text.isEmpty()) return false;
    int scalars = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t scalar = text.at(i).unicode();
        if (QChar::isHighSurrogate(scalar) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            scalar = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            ++i;
        }
        if (++scalars > 4000) return false;
        switch (QChar::category(scalar)) {
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
        case QChar::Other_Surrogate: return false;
        case QChar::Other_Control:
            if (scalar != U'\t' && scalar != U'\n') return false;
            break;
        case QChar::Other_Format:
            if (scalar != 0x200C && scalar != 0x200D) return false;
            break;
        default: break;
        }
    }
    return true;
}

std::optional<CanonicalShortcut> canonicalShortcut(const QString& keys) {
    QString text;
    for (const QChar c : keys.toLower())
        if (!c.isSpace()) text.append(c);
    if (text.isEmpty() || text.toUcs4().size() > 64) return std::nullopt;

    QStringList tokens;
    for (QString part : text.split(QLatin1Char('+'), Qt::KeepEmptyParts)) {
        while (part.size() > 1 && isModifierSymbol(part.at(0))) {
            tokens.append(part.left(1));
            part.remove(0, 1);
        }
        tokens.append(part);
    }
    CanonicalShortcut shortcut;
    shortcut.key = tokens.takeLast();
    if (shortcut.key.isEmpty()) return std::nullopt;
    for (const QString& token : tokens) {
        const auto modifier = canonicalModifier(token);
        if (!modifier || shortcut.modifiers.contains(*modifier)) return std::nullopt;
        shortcut.modifiers.insert(*modifier);
    }
    for (const auto& [alias, key] : keyAliases()) {
        if (alias == shortcut.key) {
            shortcut.key = key;
            break;
        }
    }
    if (!isAcceptedKey(shortcut.key)) return std::nullopt;
    return shortcut;
}

std::optional<QString> destructiveShortcutQuestion(const QString& keys) {
    const auto shortcut = canonicalShortcut(keys);
    if (!shortcut) return std::nullopt;
    QSet<QString> modifiers = shortcut->modifiers;
    modifiers.remove("fn");
    if (!modifiers.contains(kPrimary)) return std::nullopt;
    const bool shift = modifiers.contains("shift");
    const bool option = modifiers.contains("opt");
    const QString& key = shortcut->key;
    if (key == "q") {
        if (!shift) return QStringLiteral("Quit this app?");
        return option ? QStringLiteral("Log out immediately?") : QStringLiteral("Log out?");
    }
    if (key == "delete") {
        if (shift)
            return option ? QStringLiteral("Empty the Trash without asking?") : QStringLiteral("Empty the Trash?");
        return option ? QStringLiteral("Delete the selection immediately?")
                      : QStringLiteral("Move the selection to the Trash?");
    }
    if (key == "escape" && option)
        return shift ? QStringLiteral("Force quit the front app?") : QStringLiteral("Open Force Quit?");
    return std::nullopt;
}

std::optional<DriverRefusal> driverRefusal(const QJsonObject& result) {
    const QJsonObject refusal = result.value("refusal").toObject();
    const QJsonObject escalation = result.value("escalation").toObject();
    const bool refused =
        Fields::stringEquals(result, "status", "refused") || Fields::stringEquals(result, "effect", "refused");
    const bool toolError = Fields::isTrue(result, GateKeys::kToolError);
    if (!refused && !toolError) return std::nullopt;

    DriverRefusal answer;
    answer.code = Fields::trimmedText(refusal, "code");
    if (!answer.code) answer.code = Fields::trimmedText(result, "code");
    answer.message = Fields::trimmedText(refusal, "message")
                         .or_else([&] { return Fields::trimmedText(result, "message"); })
                         .or_else([&] { return Fields::trimmedText(result, "reason"); })
                         .or_else([&] { return Fields::trimmedText(escalation, "reason"); })
                         .or_else([&] { return Fields::trimmedText(result, GateKeys::kToolErrorText); })
                         .or_else([&] { return Fields::trimmedText(result, "error"); })
                         .value_or(QStringLiteral("The local control service refused the requested operation."));
    if (answer.code) {
        answer.backgroundUnavailable = *answer.code == "background_unavailable";
    } else if (isBackgroundDeliveryRefusal(Fields::trimmedText(result, GateKeys::kToolErrorText).value_or(QString()))) {
        answer.backgroundUnavailable = true;
    } else {
        answer.backgroundUnavailable = refused && isBackgroundDeliveryRefusal(answer.message);
    }
    answer.isToolError = !refused;
    return answer;
}

bool isBackgroundDeliveryRefusal(const QString& message) {
    const QString text = message.toLower();
    return text.contains("background") && text.contains("refus");
}

bool driverRefusalIsCaptureOnly(const QString& message) {
    const QString text = message.toLower();
    return text.contains("capture binding") || text.contains("capture target is invalid") ||
           text.contains("capture exceeds") || text.contains("encoded screenshot dimensions");
}

bool isManifestExpiry(const QString& message) {
    const QString text = message.toLower();
    return text.contains("capability manifest") &&
           (text.contains("idle timeout") || text.contains("expired") || text.contains("expires"));
}

bool driverErrorCarriesObservation(const QJsonObject& result) {
    return std::ranges::any_of(observationKeys(), [&](const QString& key) {
        const auto found = result.constFind(key);
        return found != result.constEnd() && !found->isNull() && !found->isUndefined();
    });
}

const QSet<QString>& protectedApplicationIds() {
    static const QSet<QString> ids{
        // Terminals: typing into one runs commands.
        "org.gnome.terminal", "gnome-terminal", "org.gnome.console", "org.kde.konsole", "konsole", "org.kde.yakuake",
        "xterm", "uxterm", "kitty", "alacritty", "org.alacritty", "com.mitchellh.ghostty", "org.wezfurlong.wezterm",
        "tilix", "com.gexperts.tilix", "terminator", "xfce4-terminal", "mate-terminal", "lxterminal", "qterminal",
        "guake", "foot", "urxvt", "rxvt-unicode",
        // Keyrings and password managers.
        "seahorse", "org.gnome.seahorse.application", "keepassxc", "org.keepassxc.keepassxc", "bitwarden",
        "com.bitwarden.desktop", "1password", "org.kde.kwalletmanager5",
        // System settings.
        "gnome-control-center", "org.gnome.settings", "systemsettings", "org.kde.systemsettings",
        "xfce4-settings-manager",
        // Authentication prompts: what is typed there is a password.
        "gcr-prompter", "org.gnome.keyring.systemprompter", "org.gnome.keyring.prompter",
        "polkit-gnome-authentication-agent-1", "org.kde.polkit-kde-authentication-agent-1",
        "polkit-kde-authentication-agent-1", "lxpolkit", "polkit-mate-authentication-agent-1", "mate-polkit",
        "xfce-polkit", "pinentry", "pinentry-gnome3", "pinentry-gtk-2", "pinentry-qt", "pinentry-qt5",
        // Screen lockers: they stand between the desktop and whoever sits at it.
        "xscreensaver", "gnome-screensaver", "light-locker", "i3lock", "xsecurelock", "slock", "xlock", "xss-lock",
        "cinnamon-screensaver", "mate-screensaver", "xfce4-screensaver", "kscreenlocker_greet"};
    return ids;
}

const QSet<QString>& protectedExecutables() {
    // Programs that often run without a desktop entry of their own, by name: prompts, lockers,
    // a terminal's server and Quillmere.
    static const QSet<QString> names{"gnome-terminal-server",
                                     "gcr-prompter",
                                     "polkit-gnome-authentication-agent-1",
                                     "polkit-kde-authentication-agent-1",
                                     "polkit-mate-authentication-agent-1",
                                     "lxpolkit",
                                     "mate-polkit",
                                     "xfce-polkit",
                                     "ssh-askpass",
                                     "ksshaskpass",
                                     "xscreensaver",
                                     "gnome-screensaver",
                                     "light-locker",
                                     "i3lock",
                                     "xsecurelock",
                                     "slock",
                                     "xlock",
                                     "cinnamon-screensaver",
                                     "mate-screensaver",
                                     "xfce4-screensaver",
                                     "kscreenlocker_greet",
                                     "quillmere"};
    return names;
}

bool isProtectedExecutable(const QString& executable) {
    const QString name = executable.section(QLatin1Char('/'), -1).trimmed().toLower();
    if (name.isEmpty()) return false;
    return name.startsWith(QLatin1String("pinentry")) || protectedExecutables().contains(name) ||
           protectedApplicationIds().contains(name);
}

bool isOwnApplication(const QString& applicationId) {
    const QString id = applicationId.trimmed().toLower();
    return id == QLatin1String("quillmere") || id.startsWith(QLatin1String("com.quillmere."));
}

bool isProtectedApplication(const QString& applicationId, const QStringList& categories) {
    if (categories.contains(QStringLiteral("TerminalEmulator"))) return true;
    QString id = applicationId.trimmed().toLower();
    if (id.endsWith(QStringLiteral(".desktop"))) id.chop(8);
    return protectedApplicationIds().contains(id);
}

std::optional<QString> targetDenial(const QString& appId, const QString& appName, const QStringList& categories) {
    (void)appName;
    if (appId.trimmed().isEmpty()) return kStableIdentityDenial;
    if (isProtectedApplication(appId, categories)) return kProtectedAppDenial;
    return std::nullopt;
}

std::optional<QJsonObject> platformRefusalOutcome(const std::optional<QString>& code) {
    if (code != QLatin1String(waylandInputRefusalCode)) return std::nullopt;
    return QJsonObject{{"status", "failed"},
                       {"verified", true},
                       {"effect_committed", false},
                       {"failure_code", "computer_control_wayland_input"},
                       {"requires_user_action", false},
                       {"retryable_without_user", false},
                       {"repeat_same_effect", false}};
}

std::optional<QJsonObject> staleRefusalOutcome(const std::optional<QString>& code, bool earlierEffectSent) {
    if (!code || !staleSnapshotCodes().contains(*code)) return std::nullopt;
    if (!earlierEffectSent) {
        return QJsonObject{{"status", "failed"},
                           {"verified", true},
                           {"effect_committed", false},
                           {"failure_code", "computer_control_snapshot_stale"},
                           {"automatic_recovery", "list_controls"}};
    }
    return QJsonObject{{"status", "uncertain"},
                       {"verified", false},
                       {"effect_committed", true},
                       {"partial_changes_possible", true},
                       {"side_effect_may_have_started", true},
                       {"repeat_same_effect", false},
                       {"failure_code", "computer_control_snapshot_stale"},
                       {"automatic_recovery", "list_controls_visual"},
                       {"next_required_action", "list_controls_visual"}};
}

std::optional<QString> boundedManifest(const QString& appId, const std::optional<QString>& screenshotDirectory,
                                       const QString& runtimeRoot) {
    if (targetDenial(appId, QString())) return std::nullopt;
    std::optional<QString> directory;
    if (screenshotDirectory) directory = screenshotDirectory->trimmed();
    return CuaSessionManifest::text({appId}, directory, runtimeRoot, CuaSessionManifest::perApplication);
}

}  // namespace qm::ComputerControlPolicy
