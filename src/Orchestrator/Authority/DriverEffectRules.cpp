#include <algorithm>
#include <optional>

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include "DispatchAuthority/Driver/DriverToolVocabulary.h"
#include "Orchestrator/Authority/EffectRules.h"
#include "Orchestrator/Authority/StrictBinding.h"
#include "Orchestrator/Authority/WordRules.h"
#include "Orchestrator/Gate/GateKeys.h"

namespace qm::IntentAuthority::effect {

namespace {
// Named, so that these never meet another file's helpers in a unity batch.
namespace driverRules {

using DriverToolVocabulary::EffectKind;

// The raw driver is the voice model's own hands on the desktop: each input action needs the
// words of a named tool for the same thing, and the application it acts in named by the user.
const PhraseList kPointerVerbs{"click", "press",   "tap",  "select", "choose", "toggle", "check",
                               "tick",  "uncheck", "open", "drag",   "hover",  "point"};
const PhraseList kScrollVerbs{"scroll"};
const PhraseList kTypingVerbs{"type", "write", "enter", "paste", "fill", "put"};
const PhraseList kValueVerbs{"set", "change", "type", "enter", "fill", "write", "put"};
const PhraseList kMenuVerbs{"menu", "choose", "select", "click", "open", "pick"};
const PhraseList kLaunchVerbs{"open", "launch", "start", "run"};
const PhraseList kQuitVerbs{"quit", "close", "kill", "exit", "force quit", "shut down"};
const PhraseList kWindowVerbs{"bring", "switch to", "focus",    "show",  "raise", "activate",
                              "move",  "resize",    "maximize", "go to", "put"};
const PhraseList kClipboardVerbs{"copy", "clipboard"};
const PhraseList kNavigationVerbs{"go to", "open", "navigate", "visit", "load"};
// A typed line break sends what was typed.
const PhraseList kSubmitPhrases{"press return", "press enter", "and enter", "and submit", "submit it", "send it"};
const PhraseList kKeyVerbs{"press", "hit", "tap", "keyboard shortcut"};

struct Call {
    QString tool;
    QJsonObject arguments;
};

std::optional<Call> decoded(const Frame& f) {
    const DriverToolVocabulary::DecodedCall call = DriverToolVocabulary::decodedCall(f.args);
    if (!call.arguments) return std::nullopt;
    return Call{call.tool, *call.arguments};
}

// The application the gate found behind the call's process, named whole by the user: by its
// name ("calculator") or its program ("gedit").
bool boundAppIsNamed(const Frame& f) {
    const BoundDriverTarget& target = f.bindings.driver;
    if (!target.pid) return false;
    if (target.app && targetIsBound(GateKeys::kDriverTargetApp, f.args, f.folded, 1.0, true)) return true;
    return target.program && !target.program->trimmed().isEmpty() && contains(f.words, *target.program);
}

// The spoken forms of a key or chord: "ctrl+s" is "ctrl s" or "control s", "Return" is "enter" too.
QStringList spokenKeyForms(const QString& chord) {
    QStringList forms{normalizedWords(chord).join(u' ')};
    const auto swap = [&](const char* from, const char* to) {
        const QString was = QString::fromLatin1(from);
        const QString now = QString::fromLatin1(to);
        for (const QString& form : QStringList(forms)) {
            QStringList words = form.split(u' ');
            bool changed = false;
            for (QString& word : words)
                if (word == was) {
                    word = now;
                    changed = true;
                }
            if (changed) forms.append(words.join(u' '));
        }
    };
    swap("return", "enter");
    swap("ctrl", "control");
    swap("esc", "escape");
    return forms;
}

bool keyIsSpoken(const Frame& f, const Call& call) {
    const std::optional<QString> chord = DriverToolVocabulary::shortcutCombo(call.tool, call.arguments);
    if (!chord || chord->trimmed().isEmpty()) return false;
    // The next key of a spoken sequence: "press ctrl+a then backspace".
    const bool sequence = f.has(kKeyVerbs);
    QStringList phrases;
    for (const QString& form : spokenKeyForms(chord->toLower())) {
        if (form.trimmed().isEmpty()) continue;
        for (const QStringList& verb : kKeyVerbs.words()) phrases.append(verb.join(u' ') + u' ' + form);
        if (sequence) phrases << QStringLiteral("then ") + form << QStringLiteral("and ") + form;
    }
    return !phrases.isEmpty() && f.has(PhraseList(phrases));
}

const QStringList kDeleteSelection{"delete it", "delete that", "delete this",       "delete the text",
                                   "erase it",  "erase that",  "delete everything", "erase everything"};

// A shortcut asked for by what it does ("save it", "undo that", "select all"), as chord and name.
struct NamedShortcut {
    const char* chord;
    PhraseList names;
};
const NamedShortcut kNamedShortcuts[] = {
    {"ctrl s", {"save"}},
    {"ctrl z", {"undo"}},
    {"ctrl shift z", {"redo"}},
    {"ctrl y", {"redo"}},
    {"ctrl a", {"select all"}},
    {"ctrl c", {"copy"}},
    {"ctrl v", {"paste"}},
    {"escape", {"escape", "clear"}},
    // What is selected or typed, never a file named: "delete notes.txt" is the trash's.
    {"delete", PhraseList(kDeleteSelection)},
    {"backspace", PhraseList(kDeleteSelection)},
};

bool shortcutIsNamed(const Frame& f, const Call& call) {
    const std::optional<QString> chord = DriverToolVocabulary::shortcutCombo(call.tool, call.arguments);
    if (!chord) return false;
    QStringList keys = normalizedWords(chord->toLower());
    for (QString& key : keys) {
        if (key == u"control") key = QStringLiteral("ctrl");
        if (key == u"esc") key = QStringLiteral("escape");
    }
    const QString spoken = keys.join(u' ');
    return std::ranges::any_of(kNamedShortcuts, [&](const NamedShortcut& shortcut) {
        return spoken == QLatin1String(shortcut.chord) && f.has(shortcut.names);
    });
}

// A named shortcut goes to the application the user names, or with none named ("save it"),
// to the one in front: "save it in the calculator" never saves the editor in front.
bool namedShortcutTargetIsBound(const Frame& f) {
    if (boundAppIsNamed(f)) return true;
    static const PhraseList kPlaces{"in", "on", "into"};
    return f.bindings.driver.pid && f.bindings.driver.frontmost && !f.has(kPlaces);
}

// Text that goes into a control: the user's own words, whole; a line break only when they
// asked to send it.
bool payloadIsSpoken(const Frame& f, const std::optional<QString>& payload) {
    if (!strictTextIsBound(payload, f.userIntent)) return false;
    const bool breaksLine = payload->contains(u'\n') || payload->contains(u'\r');
    return !breaksLine || f.has(kSubmitPhrases);
}

// The last item of a menu path, named by the user.
bool menuItemIsSpoken(const Frame& f, const Call& call) {
    const QJsonArray path = call.arguments.value(QLatin1String("path")).toArray();
    if (path.isEmpty() || !path.last().isString()) return false;
    const QJsonObject item{{QStringLiteral("item"), path.last()}};
    return targetIsBound(QStringLiteral("item"), item, f.folded, 1.0, true);
}

bool launchedAppIsNamed(const Frame& f, const Call& call) {
    for (const char* name : {"bundle_id", "app", "name"}) {
        const QString key = QString::fromLatin1(name);
        if (textArgument(call.arguments, key))
            return explicitAppEffectTargetIsBound(key, call.arguments, f.folded, true);
    }
    return false;
}

bool computerDriver(const Frame& f) {
    const std::optional<Call> call = decoded(f);
    if (!call) return false;
    switch (DriverToolVocabulary::effectKind(call->tool)) {
    case EffectKind::read: return true;
    case EffectKind::pointer: return f.has(kPointerVerbs) && boundAppIsNamed(f);
    case EffectKind::scroll: return f.has(kScrollVerbs) && boundAppIsNamed(f);
    case EffectKind::typing:
        return f.has(kTypingVerbs) && boundAppIsNamed(f) &&
               payloadIsSpoken(f, textArgument(call->arguments, QStringLiteral("text")));
    case EffectKind::value:
        return f.has(kValueVerbs) && boundAppIsNamed(f) &&
               payloadIsSpoken(f, textArgument(call->arguments, QStringLiteral("value")));
    case EffectKind::keys:
        return (boundAppIsNamed(f) && keyIsSpoken(f, *call)) ||
               (shortcutIsNamed(f, *call) && namedShortcutTargetIsBound(f));
    case EffectKind::menu: return f.has(kMenuVerbs) && boundAppIsNamed(f) && menuItemIsSpoken(f, *call);
    case EffectKind::launch: return f.has(kLaunchVerbs) && launchedAppIsNamed(f, *call);
    case EffectKind::quit: return f.has(kQuitVerbs) && boundAppIsNamed(f);
    case EffectKind::window: return f.has(kWindowVerbs) && boundAppIsNamed(f);
    case EffectKind::clipboard:
        return f.has(kClipboardVerbs) && payloadIsSpoken(f, textArgument(call->arguments, QStringLiteral("text")));
    case EffectKind::navigation:
        return f.has(kNavigationVerbs) && strictURLIsBound(QStringLiteral("url"), call->arguments, f.folded, true);
    // The daemon's settings, sessions, recordings, installs and replays are nothing a user asks
    // of an assistant by voice.
    case EffectKind::other: return false;
    }
    return false;
}

}  // namespace driverRules
}  // namespace

QList<RuleRow> driverEffectRules() { return {{{ToolName::computerDriver}, driverRules::computerDriver}}; }

}  // namespace qm::IntentAuthority::effect
