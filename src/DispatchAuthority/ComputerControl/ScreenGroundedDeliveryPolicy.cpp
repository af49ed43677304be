#include "DispatchAuthority/ComputerControl/ScreenGroundedDeliveryPolicy.h"

#include <algorithm>

#include <QStringView>

#include "Foundation/Text/DisplayText.h"

namespace qm::ScreenGroundedDeliveryPolicy {
namespace {

bool isHiddenScalar(char32_t c) {
    switch (QChar::category(c)) {
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_PrivateUse:
    case QChar::Other_NotAssigned: return true;
    case QChar::Other_Control: return c != u'\t' && c != u'\n' && c != u'\r';
    default: return false;
    }
}

QString sanitizedName(const QString& name, const QString& fallback) {
    const QString cleaned = DisplayText::withoutHiddenCharacters(name).simplified();
    const QString cut = DisplayText::leadingGraphemes(cleaned, spokenNameLimit).trimmed();
    return cut.isEmpty() ? fallback : cut;
}

}  // namespace

const QSet<QString>& terminalClassAppIds() {
    static const QSet<QString> identifiers{
        // Desktop entries and window classes.
        QStringLiteral("com.mitchellh.ghostty"),
        QStringLiteral("org.gnome.Terminal"),
        QStringLiteral("org.gnome.Console"),
        QStringLiteral("org.kde.konsole"),
        QStringLiteral("xterm"),
        QStringLiteral("kitty"),
        QStringLiteral("Alacritty"),
        QStringLiteral("org.wezfurlong.wezterm"),
        QStringLiteral("dev.warp.Warp"),
        QStringLiteral("foot"),
        QStringLiteral("com.gexperts.Tilix"),
        QStringLiteral("xfce4-terminal"),
        QStringLiteral("terminator"),
    };
    return identifiers;
}

bool isTerminalClass(const QString& identifier, const QStringList& categories) {
    return terminalClassAppIds().contains(identifier) || categories.contains(QStringLiteral("TerminalEmulator"));
}

bool commandHasHiddenCharacters(const QString& command) {
    const auto scalars = QStringView(command).toUcs4();
    return std::any_of(scalars.cbegin(), scalars.cend(), isHiddenScalar);
}

bool commandFitsExactConfirmation(const std::optional<QString>& command) {
    if (!command || command->trimmed().isEmpty()) return false;
    return QStringView(*command).toUcs4().size() <= exactConfirmationScalarLimit;
}

bool commandIsFullyVisible(const QString& command) {
    return !commandHasHiddenCharacters(command) && QStringView(command).toUcs4().size() <= exactConfirmationScalarLimit;
}

QString sanitizedAppName(const QString& name) { return sanitizedName(name, QStringLiteral("the app")); }

QString sanitizedContextName(const QString& name) {
    return sanitizedName(name, QStringLiteral("the requested destination"));
}

QString spokenOtherDisplayQuestion(const QString& targetApp) {
    const QString name = sanitizedAppName(targetApp);
    return QStringLiteral("I read this screen, but ") + name +
           QStringLiteral(
               "'s window seems to be on your other display. Move the mouse to that screen and ask me "
               "again, or bring ") +
           name + QStringLiteral(" over here.");
}

QString spokenFocusQuestion(const QString& targetApp) {
    return QStringLiteral("I read your screen but couldn't find one clear place to type in ") +
           sanitizedAppName(targetApp) + QStringLiteral(". Click into the field you want, then ask me again.");
}

QString spokenContextQuestion(const QString& targetApp, const QString& requestedContext) {
    return QStringLiteral("I can see ") + sanitizedAppName(targetApp) + QStringLiteral(", but I can't verify that ") +
           sanitizedContextName(requestedContext) +
           QStringLiteral(" is the open destination. Open that destination and click its input, then ask me again.");
}

std::optional<QString> clarificationForUnavailableReason(const QString& reason, const QString& targetApp) {
    static const QSet<QString> unanswerable{
        QStringLiteral("secure_input_not_eligible"),
        QStringLiteral("screen_recording_permission_off"),
        QStringLiteral("no_api_key"),
        QStringLiteral("own_app"),
        QStringLiteral("cancelled"),
    };
    if (unanswerable.contains(reason)) return std::nullopt;
    const QString app = sanitizedAppName(targetApp);
    if (reason.startsWith(QStringLiteral("target_window_changed")) ||
        reason.startsWith(QStringLiteral("focus_changed")) || reason == u"click_changed_frontmost_app" ||
        reason == u"screen_focus_lease_revoked") {
        return QStringLiteral("Something moved on screen while I was lining up the text in ") + app +
               QStringLiteral(", so I stopped before typing. Click into the field you want and ask me again.");
    }
    if (reason == u"focused_element_not_an_eligible_editor") {
        return QStringLiteral("The field that's focused in ") + app +
               QStringLiteral(
                   " looks like a search or filter box, not the main text area. Click into the field you "
                   "want me to type in, then ask again.");
    }
    if (reason == u"target_not_frontmost") {
        return app + QStringLiteral(
                         " isn't the active window, so I didn't type anything. Click it to bring it forward, then ask "
                         "me again.");
    }
    return spokenFocusQuestion(targetApp);
}

bool requestedContextIsLocallyVerified(const std::optional<QString>& requestedContext,
                                       const std::optional<QString>& accessibilityBoundContext) {
    const QString requested = requestedContext.value_or(QString()).trimmed();
    const std::optional<QString> bound =
        accessibilityBoundContext ? std::optional<QString>(accessibilityBoundContext->trimmed()) : std::nullopt;
    if (!requested.isEmpty()) return bound && *bound == requested;
    return !bound || bound->isEmpty();
}

bool proposedFrame(const QRectF& proposed, const QRectF& editor) {
    if (proposed.width() <= 0 || proposed.height() <= 0 || editor.width() <= 0 || editor.height() <= 0) return false;
    const QRectF overlap = proposed.intersected(editor);
    if (overlap.isEmpty()) return false;
    const qreal smaller = std::min(proposed.width() * proposed.height(), editor.width() * editor.height());
    return overlap.width() * overlap.height() >= 0.55 * smaller;
}

std::optional<int> RetryBudget::registerAttempt(const QString& key, Nanoseconds now) {
    for (auto it = entries.begin(); it != entries.end();) {
        if (now - it->lastAttemptAt > leaseDuration)
            it = entries.erase(it);
        else
            ++it;
    }
    Entry& entry = entries[key];
    if (entry.attempts >= maximumAttempts) return std::nullopt;
    entry.attempts += 1;
    entry.lastAttemptAt = now;
    return entry.attempts;
}

namespace {

struct TargetStateName {
    TargetState state;
    const char16_t* raw;
};

constexpr TargetStateName kTargetStates[] = {
    {TargetState::focusedInputReady, u"focused_input_ready"},
    {TargetState::visibleNeedsClick, u"visible_needs_click"},
    {TargetState::appVisibleNoInput, u"app_visible_no_input"},
    {TargetState::notVisible, u"not_visible"},
    {TargetState::obstructed, u"obstructed"},
    {TargetState::unclear, u"unclear"},
};

}  // namespace

std::optional<TargetState> targetStateFromRaw(const QString& raw) {
    for (const auto& item : kTargetStates)
        if (raw == QStringView(item.raw)) return item.state;
    return std::nullopt;
}

QString rawValue(TargetState state) {
    for (const auto& item : kTargetStates)
        if (item.state == state) return QString::fromUtf16(item.raw);
    return QStringLiteral("unclear");
}

const QSet<QString>& unboundEditableFocusedRoles() {
    static const QSet<QString> roles{QStringLiteral("AXTextField"), QStringLiteral("AXTextArea"),
                                     QStringLiteral("AXSearchField"), QStringLiteral("AXComboBox")};
    return roles;
}

const QSet<QString>& unboundEditableContainerRoles() {
    static const QSet<QString> roles{QStringLiteral("AXWebArea"), QStringLiteral("AXScrollArea")};
    return roles;
}

QString UnboundTypingDecision::code() const {
    if (const auto* allow = std::get_if<Allow>(&value)) return allow->evidence;
    return std::get<Refuse>(value).reason;
}

UnboundTypingDecision unboundTypingDecision(const UnboundTypingInputs& inputs) {
    const auto refuse = [](const char* reason) {
        return UnboundTypingDecision{UnboundTypingDecision::Refuse{QString::fromLatin1(reason)}};
    };
    const auto allow = [](const char* evidence) {
        return UnboundTypingDecision{UnboundTypingDecision::Allow{QString::fromLatin1(evidence)}};
    };
    if (!inputs.targetIsFrontmost) return refuse("target_not_frontmost");
    if (!inputs.focusedElementIsEnabled) return refuse("focused_element_disabled");
    if (inputs.focusedElementIsSecure) return refuse("secure_input_not_eligible");
    if (inputs.focusedElementRole) {
        const QString& role = *inputs.focusedElementRole;
        if (!inputs.focusedElementMatchesEligibleEditor) return refuse("focused_element_not_an_eligible_editor");
        if (unboundEditableFocusedRoles().contains(role)) return allow("ax_focused_editable");
        if (inputs.focusedElementHasDirectEditableEvidence && unboundEditableContainerRoles().contains(role))
            return allow("ax_editable_container");
        return refuse("focused_element_not_editable");
    }
    if (!inputs.screenConfirmedFocusedInput) return refuse("no_editable_focus_evidence");
    if (!inputs.targetAppId || !isTerminalClass(*inputs.targetAppId, inputs.targetCategories))
        return refuse("screen_only_nonterminal_not_eligible");
    if (!inputs.userInputUnchangedSinceConfirmationFrame) return refuse("focus_changed_during_screen_reasoning");
    if (!inputs.targetWindowGeometryUnchanged) return refuse("target_window_changed_during_screen_reasoning");
    return allow("terminal_screen_confirmed_stable_focus");
}

}  // namespace qm::ScreenGroundedDeliveryPolicy
