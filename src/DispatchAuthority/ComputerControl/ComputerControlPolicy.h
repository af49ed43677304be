#pragma once

#include <cstdint>
#include <optional>

#include <QJsonObject>
#include <QList>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QStringList>

// The decisions every computer-control path shares: which window to bind, whether a
// window tree is complete, what may be typed, key chords and the ones that need a
// spoken yes, how the controller's refusals read, and the per-app session policy.
// Pure; callable from any thread.
namespace qm::ComputerControlPolicy {

// One top-level window of the controller's window list.
struct WindowCandidate {
    std::int64_t id = 0;
    QString title;
    std::optional<std::int64_t> z;  // larger is nearer the front
    bool onScreen = false;
    QRectF frame;  // screen points

    bool operator==(const WindowCandidate&) const = default;
};

struct CanonicalShortcut {
    // Each of "ctrl", "opt", "shift", "fn" ("cmd" is read as "ctrl" on this desktop).
    QSet<QString> modifiers;
    // A named key, "f1" to "f12", or one printable ASCII character, lower-cased.
    QString key;

    // The modifiers in the fixed order, then the key, joined with "+": "ctrl+shift+k".
    QString description() const;
    bool operator==(const CanonicalShortcut&) const = default;
};

struct DriverRefusal {
    std::optional<QString> code;  // trimmed, never empty
    QString message;              // trimmed, never empty
    bool backgroundUnavailable = false;
    // Only "_is_error" marked the result; it carried no "refused" status or effect.
    bool isToolError = false;

    bool operator==(const DriverRefusal&) const = default;
};

// Alias to canonical name, in the order the tables list them.
const QList<std::pair<QString, QString>>& modifierAliases();
const QList<std::pair<QString, QString>>& keyAliases();
const QStringList& namedKeys();
const QStringList& staleSnapshotCodes();
const QStringList& observationKeys();

// The candidate whose frame matches exactly one of the app's own window frames (in
// their order), else the frontmost by on-screen, z, area and id; none for no candidates.
std::optional<WindowCandidate> preferredWindow(const QList<WindowCandidate>& candidates,
                                               const QList<QRectF>& appWindowFrames);

// Whether a "get_window_state" result holds the whole tree.
bool windowTreeIsComplete(const QJsonObject& windowState);

// Non-empty, at most 4000 scalars, and no control, format or separator scalar other
// than tab, line feed and the two joiners.
bool textIsAllowed(const QString& text);

// None when the text is not a chord.
std::optional<CanonicalShortcut> canonicalShortcut(const QString& keys);

// The spoken question for a chord that quits, logs out, trashes or force-quits; none
// for an ordinary chord or no chord.
std::optional<QString> destructiveShortcutQuestion(const QString& keys);

std::optional<DriverRefusal> driverRefusal(const QJsonObject& result);
bool isBackgroundDeliveryRefusal(const QString& message);
bool driverRefusalIsCaptureOnly(const QString& message);
// The controller rejected a call because its session policy ran out.
bool isManifestExpiry(const QString& message);
bool driverErrorCarriesObservation(const QJsonObject& result);

// Desktop ids (lower case, without ".desktop") of terminals, keyrings, password managers,
// system settings, authentication prompts and screen lockers: controlling one of them reaches past any one app.
const QSet<QString>& protectedApplicationIds();
// Whether an app is one of those: by its id in any letter case, with or without
// ".desktop", or by a "TerminalEmulator" desktop entry category.
bool isProtectedApplication(const QString& applicationId, const QStringList& categories = {});
// Authentication prompts and screen lockers by their program's name (a path or a bare
// name), for processes without a desktop entry: "pinentry-*", the table's names and the
// protected ids that are also program names ("xterm", "kitty").
// Quillmere's own program is one.
const QSet<QString>& protectedExecutables();
bool isProtectedExecutable(const QString& executable);
// Quillmere's own desktop ids: "com.quillmere." and what follows, in any letter case.
bool isOwnApplication(const QString& applicationId);

// The sentence that refuses control of an app, or none. `categories` are the app's
// desktop entry categories, when known. The app name does not take part.
std::optional<QString> targetDenial(const QString& appId, const QString& appName, const QStringList& categories = {});

// The daemon's refusal of input for a named app on a desktop that can neither raise its
// window nor say it is active (Wayland), before anything was sent.
inline constexpr char waylandInputRefusalCode[] = "wayland_input_unverifiable";
// The result for that refusal: failed, nothing committed, and nothing a retry would mend.
std::optional<QJsonObject> platformRefusalOutcome(const std::optional<QString>& code);

// The result for a stale-snapshot refusal code; none for any other code.
std::optional<QJsonObject> staleRefusalOutcome(const std::optional<QString>& code, bool earlierEffectSent);

// The session policy file of one app's controller: eight hours, thirty idle minutes, the
// twelve tools on all windows of that app, screenshots only directly inside the daemon's
// runtime folder under `runtimeRoot` (the user's $XDG_RUNTIME_DIR), never the whole
// display. None when the app is refused (`targetDenial`). The identifier is written as
// given; the screenshot directory is trimmed.
std::optional<QString> boundedManifest(const QString& appId, const std::optional<QString>& screenshotDirectory,
                                       const QString& runtimeRoot);

}  // namespace qm::ComputerControlPolicy
