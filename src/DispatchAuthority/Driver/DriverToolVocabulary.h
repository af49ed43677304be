#pragma once

#include <sys/types.h>

#include <optional>

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QtContainerFwd>

// How a raw computer_driver call is read: the daemon's canonical tool names, the sets
// that classify them, the aliases models use, and the small readers every step of the
// driver path shares. Pure; tables are built once and never change; any thread.
namespace qm::DriverToolVocabulary {

// The 58 canonical tool names, in the order they are listed back to the model.
const QStringList& toolNames();
// Tools that only observe: no effect, no retry-brake identity.
const QSet<QString>& readOnlyTools();
// Tools that run inside a daemon session and take the driver's session label.
const QSet<QString>& sessionTools();
// The 23 tools a per-application daemon scopes to the application's controller session.
const QSet<QString>& controllerSessionTools();
// Tools acting in one application's window that the verified per-application
// controller can run instead.
const QSet<QString>& scopedEquivalentTools();
// Alternative name to canonical name.
const QHash<QString, QString>& toolAliases();

// Trimmed, lower-cased, without a dotted prefix, "-" and " " as "_", then resolved
// through the aliases. An unknown name comes back normalised; callers check `toolNames`.
QString canonicalToolName(const QString& name);

// The call with the canonical tool under "tool" and no "driver_tool". When no tool is
// named, one named inside the arguments ("tool", else "name") is lifted out if it is a
// known tool; the decoded arguments then stand under "arguments".
QJsonObject canonicalDriverCall(QJsonObject call);

// One call as it will run: the canonical tool and its decoded arguments ("arguments", else
// "driver_arguments"); none for arguments that are no JSON object.
struct DecodedCall {
    QString tool;
    std::optional<QJsonObject> arguments;
};
DecodedCall decodedCall(const QJsonObject& call);

// What a tool does to the user's desktop, which decides the words that may ask for it.
enum class EffectKind {
    read,        // observes only
    pointer,     // clicks, drags and moves the pointer in a window
    scroll,      // scrolls a window
    typing,      // types text into the focused control
    value,       // sets a control's value
    keys,        // presses a key or chord
    menu,        // chooses a menu item
    launch,      // starts an application
    quit,        // ends an application
    window,      // raises, moves or resizes a window
    clipboard,   // writes the clipboard
    navigation,  // sends a browser to an address
    other,       // the daemon's own settings, sessions, recordings, installs and replays
};
EffectKind effectKind(const QString& canonicalTool);
// The same for a whole call, its tool read as `decodedCall` reads it.
EffectKind callEffectKind(const QJsonObject& call);
// Whether the call reads the clipboard, the user's own data.
bool readsClipboard(const QJsonObject& call);

// The process a call names: "pid", else the target's "pid"; none for a desktop target.
std::optional<qint64> targetProcess(const QJsonObject& arguments);

// The tool arguments as an object: an absent value or blank text is an empty object;
// an object, or the text of a JSON object, is that object; anything else is none.
std::optional<QJsonObject> decodedArguments(const QJsonValue& value);

// An integer read leniently: integers as they are, other numbers cut toward zero,
// booleans as 0 or 1, base-10 text with an optional sign. None for anything else, for
// text with spaces, and for values outside the 64-bit range.
std::optional<qint64> intValue(const QJsonValue& value);

// The process a scoped-equivalent call acts in: "pid", else the target's "pid"; none for
// other tools, for a desktop target, and for a value that is no process identifier.
std::optional<pid_t> scopedLoopProcess(const QString& tool, const QJsonObject& arguments);

// The key-chord text of a hotkey or press_key call (keys joined with "+", modifiers
// before the key), as the model wrote it; none for other calls.
std::optional<QString> shortcutCombo(const QString& tool, const QJsonObject& arguments);

}  // namespace qm::DriverToolVocabulary
