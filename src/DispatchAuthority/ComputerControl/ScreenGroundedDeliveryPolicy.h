#pragma once

#include <optional>
#include <variant>

#include <QHash>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QStringList>

#include "Foundation/Runtime/Clock.h"

// Pure rules for delivering text into another application by reading the screen:
// which commands may be confirmed by voice, how names are spoken, when a screen-only
// target may be typed into, and how often a rescue may be retried.
namespace qm::ScreenGroundedDeliveryPolicy {

// Longest command, in Unicode scalars, that is confirmed by reading it back whole.
inline constexpr qsizetype exactConfirmationScalarLimit = 400;
// Longest name spoken, in user-perceived characters.
inline constexpr qsizetype spokenNameLimit = 40;

// Terminal applications by identifier: desktop entry and window class ids. Compared
// exactly.
const QSet<QString>& terminalClassAppIds();
// Also true for a desktop entry that declares the TerminalEmulator category, since
// Linux has many more terminals than any list names.
bool isTerminalClass(const QString& identifier, const QStringList& categories = {});

// True when a scalar of the command is a line or paragraph separator, format,
// surrogate, private-use or unassigned, or a control other than tab, line feed and
// carriage return. False for the empty text.
bool commandHasHiddenCharacters(const QString& command);
// Non-blank and at most 400 scalars in all (untrimmed). None gives false.
bool commandFitsExactConfirmation(const std::optional<QString>& command);
// No hidden characters and short enough to be confirmed whole. Width is counted in
// scalars, the measure the confirmation uses.
bool commandIsFullyVisible(const QString& command);

// A name fit to speak: control, bidirectional and zero-width characters removed, white space
// collapsed, the first 40 characters, "the app" when nothing is left.
QString sanitizedAppName(const QString& name);
// The same for a destination, "the requested destination" when nothing is left.
QString sanitizedContextName(const QString& name);

QString spokenOtherDisplayQuestion(const QString& targetApp);
QString spokenFocusQuestion(const QString& targetApp);
QString spokenContextQuestion(const QString& targetApp, const QString& requestedContext);
// The question for the user after the rescue was unavailable for `reason`; none for
// reasons the user cannot fix by clicking (secure input, no permission, no key, our
// own window, a cancel).
std::optional<QString> clarificationForUnavailableReason(const QString& reason, const QString& targetApp);

// With a requested destination, true only when Accessibility bound the same one;
// without one, true only when none was bound. Both trimmed.
bool requestedContextIsLocallyVerified(const std::optional<QString>& requestedContext,
                                       const std::optional<QString>& accessibilityBoundContext);
// True when both rectangles are non-empty and their overlap covers at least 0.55 of
// the smaller one's area.
bool proposedFrame(const QRectF& proposed, const QRectF& editor);

// How many screen-grounded attempts one key may make within a lease that runs from
// its last attempt. Not thread-safe: owned by one main-thread object.
struct RetryBudget {
    struct Entry {
        int attempts = 0;
        Nanoseconds lastAttemptAt{};  // the clock's uptime
    };

    int maximumAttempts = 2;
    Nanoseconds leaseDuration = std::chrono::seconds(120);
    QHash<QString, Entry> entries;

    // Forgets entries older than the lease, then records one more attempt and
    // returns its number; none when the key has used up its attempts.
    std::optional<int> registerAttempt(const QString& key, Nanoseconds now);
};

// The vision model's verdict on where the target stands.
enum class TargetState { focusedInputReady, visibleNeedsClick, appVisibleNoInput, notVisible, obstructed, unclear };
std::optional<TargetState> targetStateFromRaw(const QString& raw);
QString rawValue(TargetState state);

// Roles that count as a focused editor when typing without a binding. The
// Accessibility role strings are kept on Linux too: the desktop layer maps onto them.
const QSet<QString>& unboundEditableFocusedRoles();  // AXTextField, AXTextArea, AXSearchField, AXComboBox
// Containers that are editors only with direct editable evidence (content-editable web text).
const QSet<QString>& unboundEditableContainerRoles();  // AXWebArea, AXScrollArea

struct UnboundTypingDecision {
    struct Allow {
        QString evidence;
    };
    struct Refuse {
        QString reason;
    };
    std::variant<Allow, Refuse> value;

    bool isAllowed() const { return std::holds_alternative<Allow>(value); }
    // The snake-case evidence or reason code.
    QString code() const;
};

struct UnboundTypingInputs {
    bool targetIsFrontmost = false;
    std::optional<QString> targetAppId;
    // Desktop entry categories of the target, when known.
    QStringList targetCategories;
    std::optional<QString> focusedElementRole;
    bool focusedElementHasDirectEditableEvidence = false;
    bool focusedElementIsEnabled = true;
    bool focusedElementIsSecure = false;
    bool screenConfirmedFocusedInput = false;
    bool userInputUnchangedSinceConfirmationFrame = false;
    bool targetWindowGeometryUnchanged = false;
    bool focusedElementMatchesEligibleEditor = false;
};

// The first rule that applies decides.
UnboundTypingDecision unboundTypingDecision(const UnboundTypingInputs& inputs);

}  // namespace qm::ScreenGroundedDeliveryPolicy
