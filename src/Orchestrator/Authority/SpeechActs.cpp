#include "Orchestrator/Authority/SpeechActs.h"

#include <algorithm>
#include <optional>

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QUuid>

#include "Foundation/Text/UnicodeText.h"
#include "Orchestrator/Authority/Negation.h"
#include "Orchestrator/Authority/WordRules.h"
#include "Orchestrator/Gate/GateBindingsJson.h"

namespace qm::IntentAuthority {
namespace {

using WordSet = QSet<QString>;

// Phrases here are already normalised words, written with single spaces.
QList<QStringList> speechPhrases(std::initializer_list<const char*> texts) {
    QList<QStringList> result;
    for (const char* text : texts) result.append(QString::fromLatin1(text).split(u' '));
    return result;
}

bool containsAnyPhrase(const QStringList& words, const QList<QStringList>& list) {
    return std::any_of(list.cbegin(), list.cend(), [&](const QStringList& phrase) { return contains(words, phrase); });
}

bool phraseStartsAt(const QStringList& words, qsizetype at, const QStringList& phrase) {
    if (at < 0 || phrase.size() > words.size() - at) return false;
    for (qsizetype offset = 0; offset < phrase.size(); ++offset) {
        if (words.at(at + offset) != phrase.at(offset)) return false;
    }
    return true;
}

bool wordAtIsIn(const QStringList& words, qsizetype index, const WordSet& set) {
    return index >= 0 && index < words.size() && set.contains(words.at(index));
}

// The words these tests read, built once; held together so that no name of this file meets
// a like-named one of another file compiled in the same batch.
struct SpeechActWords {
    WordSet actionVerbs{
        "open",       "launch",   "start",      "switch",  "bring",     "play",      "listen",  "click",   "press",
        "select",     "choose",   "toggle",     "tap",     "type",      "paste",     "write",   "enter",   "fill",
        "send",       "ask",      "tell",       "submit",  "append",    "execute",   "pass",    "deliver", "give",
        "put",        "take",     "attach",     "hand",    "drop",      "delegate",  "prompt",  "create",  "make",
        "copy",       "move",     "rename",     "trash",   "delete",    "remove",    "close",   "focus",   "remember",
        "save",       "set",      "turn",       "run",     "call",      "compose",   "email",   "message", "capture",
        "look",       "read",     "show",       "list",    "search",    "find",      "inspect", "review",  "summarize",
        "scroll",     "navigate", "visit",      "browse",  "follow",    "reveal",    "draw",    "clear",   "pause",
        "resume",     "mute",     "unmute",     "restart", "check",     "think",     "quit",    "force",   "minimize",
        "unminimize", "maximize", "fullscreen", "center",  "snap",      "fit",       "zoom",    "arrange", "layout",
        "lay",        "tile",     "grid",       "stack",   "install",   "reinstall", "update",  "upgrade", "stop",
        "reopen",     "continue", "undo",       "redo",    "skip",      "reload",    "refresh", "lock",    "remind",
        "schedule",   "note",     "add",        "reset",   "interrupt", "book",      "pencil",  "ping",    "nudge",
        "cancel"};
    WordSet negationWords{"dont", "never", "not"};
    // The assistant's name and the ordinary word recognisers most often hear for it.
    WordSet assistantNames{"quillmere", "kilmer"};
    WordSet questionOpeners{"can",  "could", "would", "will", "should", "may",  "might", "do",   "does",  "did",
                            "what", "where", "which", "who",  "when",   "why",  "how",   "if",   "maybe", "perhaps",
                            "i",    "we",    "you",   "it",   "this",   "that", "not",   "dont", "never"};
    WordSet confirmations{"yeah", "yep", "yes", "okay", "ok", "alright", "sure"};
    WordSet leadingFillers{"please", "now"};
    // A request that follows another ("then create a note …") leads with its connective.
    WordSet connectives{"then", "and", "also"};
    WordSet politeFillers{"please", "now", "just", "kindly"};
    WordSet whWords{"what", "where", "which", "who", "when"};
    WordSet extendedWhWords{"what", "where", "which", "who", "when", "how"};
    WordSet modals{"can", "could", "would", "will", "should", "may", "might"};
    WordSet requestModals{"can", "could", "would", "will"};
    WordSet doAuxiliaries{"do", "does", "did"};
    WordSet subjects{"i", "we", "you", "it", "this", "that"};
    WordSet deliveryVerbs{"ask", "delegate", "deliver", "give", "pass", "prompt", "send", "tell"};
    WordSet deliveryFillers{"just", "kindly", "please"};
};

const SpeechActWords& speechActWords() {
    static const SpeechActWords words;
    return words;
}

// Commands that lead with no verb of their own: a track ("next", "previous track"), a card
// ("go to vega"), something made ("new event dentist") or an agent made to act ("have codex
// review the code"). "next time …" and "have you …" stay what they are.
bool isVerblessCommand(const QStringList& words, qsizetype index) {
    const QString& word = words.at(index);
    const bool last = index + 1 >= words.size();
    if (word == u"next" || word == u"previous") return last || words.at(index + 1) != u"time";
    if (word == u"new") return !last;
    // "reminder to book flights tomorrow".
    if (word == u"reminder") return !last && isOneOf(words.at(index + 1), {"to", "for", "about"});
    static const WordSet notMade{"i",  "we",  "you", "it",   "this", "that", "they",
                                 "he", "she", "to",  "been", "got",  "had"};
    return word == u"have" && !last && !notMade.contains(words.at(index + 1));
}

bool isDirectAction(const QStringList& words, qsizetype index) {
    if (index < 0 || index >= words.size()) return false;
    if (speechActWords().actionVerbs.contains(words.at(index))) return true;
    if (isVerblessCommand(words, index)) return true;
    static const QList<QStringList> twoWordActions = speechPhrases({"spin up", "go back", "go forward", "go to"});
    return std::any_of(twoWordActions.cbegin(), twoWordActions.cend(),
                       [&](const QStringList& phrase) { return phraseStartsAt(words, index, phrase); });
}

qsizetype actionIndexAfterPoliteFillers(const QStringList& words, qsizetype index) {
    static const QStringList atLeast{"at", "least"};
    while (index < words.size()) {
        if (speechActWords().politeFillers.contains(words.at(index))) {
            ++index;
        } else if (phraseStartsAt(words, index, atLeast)) {
            index += 2;
        } else {
            break;
        }
    }
    return index;
}

qsizetype indexAfterSkipping(const QStringList& words, qsizetype index, const WordSet& skipped) {
    while (index < words.size() && skipped.contains(words.at(index))) ++index;
    return index;
}

// A question about whether or how to act, read at the action index `k`.
bool asksAboutAction(const QStringList& words, qsizetype k) {
    const QString& word = words.at(k);
    if (k + 1 < words.size()) {
        const QString& next = words.at(k + 1);
        const auto nextIn = [&](std::initializer_list<const char*> list) {
            return std::any_of(list.begin(), list.end(), [&](const char* item) { return next == QLatin1String(item); });
        };
        if (word == u"are" && next == u"you") return true;
        if (speechActWords().whWords.contains(word) &&
            nextIn({"do", "does", "did", "can", "could", "would", "should", "will"}))
            return true;
        if (word == u"i" && nextIn({"should", "could", "might", "may"})) return true;
        if (speechActWords().doAuxiliaries.contains(word) && speechActWords().subjects.contains(next)) return true;
        if (word == u"how" && nextIn({"do", "does", "did", "can", "could", "would", "should", "will", "to"}))
            return true;
        if (word == u"what" && next == u"if") return true;
    }
    static const WordSet judgements{"safe", "okay", "ok", "possible", "allowed"};
    return k + 2 < words.size() && word == u"is" && words.at(k + 1) == u"it" && judgements.contains(words.at(k + 2));
}

bool beginsDelivery(const QStringList& words, qsizetype index) {
    return wordAtIsIn(words, indexAfterSkipping(words, index, speechActWords().deliveryFillers),
                      speechActWords().deliveryVerbs);
}

bool clauseOrdersDelivery(const QStringList& words) {
    static const WordSet openers{"also", "kindly", "now", "okay", "ok", "please", "then", "yes", "yeah"};
    qsizetype k = indexAfterSkipping(words, 0, openers);
    if (k + 1 < words.size() && !speechActWords().deliveryVerbs.contains(words.at(k)) && words.at(k + 1) == u"please")
        k += 2;
    if (wordAtIsIn(words, k, speechActWords().deliveryVerbs)) return true;
    if (k + 2 < words.size() && speechActWords().requestModals.contains(words.at(k)) && words.at(k + 1) == u"you" &&
        beginsDelivery(words, k + 2))
        return true;
    static const QList<QStringList> prefaces =
        speechPhrases({"i need you to", "i want you to", "i would like you to", "go ahead and"});
    return std::any_of(prefaces.cbegin(), prefaces.cend(), [&](const QStringList& preface) {
        return phraseStartsAt(words, 0, preface) && beginsDelivery(words, preface.size());
    });
}

bool isApostrophe(char32_t scalar) { return scalar == U'\'' || scalar == U'\u2019' || scalar == U'\u2018'; }

bool isQuotationMark(char32_t scalar) {
    static const QSet<char32_t> marks{U'"',      U'`',      U'\u201C', U'\u201D', U'\u00AB', U'\u00BB',
                                      U'\u2039', U'\u203A', U'\u300C', U'\u300D', U'\u300E', U'\u300F',
                                      U'\uFF02', U'\u301D', U'\u301E', U'\u301F'};
    return marks.contains(scalar);
}

char32_t firstScalarOf(const QString& character) { return character.isEmpty() ? 0 : character.toUcs4().value(0); }

bool hasOnlyAlphanumericScalars(const QString& character) {
    const QList<uint> scalars = character.toUcs4();
    return !scalars.isEmpty() && std::all_of(scalars.cbegin(), scalars.cend(), [](uint scalar) {
        return UnicodeText::isLetterOrNumber(char32_t(scalar));
    });
}

}  // namespace

const QSet<QString>& actionVerbs() { return speechActWords().actionVerbs; }

namespace {

// "I have a dentist appointment tomorrow at 3 pm, put it in my calendar": what the user tells
// of their day, then a command on it ("put it", "can you add that"). The command, from its
// verb or the request that leads it, is judged alone; "…, should I put it in" stays a question.
std::optional<QString> commandAfterStatement(const QStringList& words) {
    static const QList<QStringList> statements =
        speechPhrases({"i have", "i ve got", "i got", "we have", "we ve got", "there is", "there s", "my"});
    if (!std::ranges::any_of(statements, [&](const QStringList& phrase) { return phraseStartsAt(words, 0, phrase); }))
        return std::nullopt;
    static const WordSet anaphors{"it", "that", "this", "them"};
    static const WordSet asking{"i", "we", "should", "shall", "to", "do", "does", "did", "might", "may", "if"};
    for (qsizetype j = 2; j + 1 < words.size(); ++j) {
        if (!speechActWords().actionVerbs.contains(words.at(j)) || !anaphors.contains(words.at(j + 1))) continue;
        qsizetype lead = j;
        if (wordAtIsIn(words, lead - 1, speechActWords().politeFillers)) --lead;
        if (lead >= 2 && speechActWords().requestModals.contains(words.at(lead - 2)) && words.at(lead - 1) == u"you")
            lead -= 2;
        if (wordAtIsIn(words, lead - 1, asking)) return std::nullopt;
        return words.mid(lead).join(u' ');
    }
    return std::nullopt;
}

}  // namespace

bool isNonAuthorizingSpeechAct(const QString& text) {
    QString prepared = text;
    prepared.replace(QChar(0x2019), u'\'');
    prepared.replace(QStringLiteral("don't"), QStringLiteral("dont"));
    const QStringList words = normalizedWords(prepared);
    if (words.isEmpty()) return false;
    static const QList<QStringList> nonAuthorizing =
        speechPhrases({"not sure if",      "not sure whether",  "i wonder if",    "i wonder whether",
                       "wondering if",     "wondering whether", "what happens",   "what would happen if",
                       "tell me how",      "show me how",       "explain how",    "tell me whether",
                       "tell me if",       "advise whether",    "check whether",  "in theory",
                       "theoretically",    "hypothetical",      "hypothetically", "for example",
                       "as an example",    "as a hypothetical", "imagine",        "pretend",
                       "have you decided", "consider whether",  "consider if",    "maybe",
                       "perhaps",          "suppose",           "lets say",       "let s say",
                       "let us say"});
    if (containsAnyPhrase(words, nonAuthorizing)) return true;
    if (const std::optional<QString> command = commandAfterStatement(words))
        if (!isNonAuthorizingSpeechAct(*command)) return false;

    QList<qsizetype> actionIndices;
    for (qsizetype i = 0; i < words.size(); ++i) {
        if (speechActWords().actionVerbs.contains(words.at(i))) actionIndices.append(i);
    }
    for (qsizetype j = 0; j < words.size(); ++j) {
        if (speechActWords().negationWords.contains(words.at(j)) &&
            isNonGoverningNegationPreface(words, j, actionIndices))
            return false;
    }

    qsizetype start = words.first() == u"hey" ? 1 : 0;
    if (wordAtIsIn(words, start, speechActWords().assistantNames)) ++start;
    qsizetype k = start;
    if (start + 1 < words.size() && !speechActWords().actionVerbs.contains(words.at(start)) &&
        !speechActWords().questionOpeners.contains(words.at(start)) && words.at(start + 1) == u"please")
        k = start + 1;
    k = indexAfterSkipping(words, k, speechActWords().confirmations);
    k = indexAfterSkipping(words, indexAfterSkipping(words, k, speechActWords().connectives),
                           speechActWords().leadingFillers);
    if (k >= words.size()) return true;

    // "in 10 minutes remind me to …": a time said first leads the command.
    static const WordSet timeUnits{"minute", "minutes", "hour", "hours", "min", "mins"};
    if (words.at(k) == u"in" && k + 3 < words.size() && timeUnits.contains(words.at(k + 2)) &&
        isDirectAction(words, k + 3))
        k += 3;
    if (words.at(k) == u"in") {
        static const QList<QStringList> panelPrefixes =
            speechPhrases({"in the browser panel", "in the canvas browser"});
        const bool panel = std::any_of(panelPrefixes.cbegin(), panelPrefixes.cend(),
                                       [&](const QStringList& prefix) { return phraseStartsAt(words, k, prefix); });
        const qsizetype candidate = panel ? k + 4 : (wordAtIsIn(words, k + 1, {"the"}) ? k + 2 : k + 1);
        if (isDirectAction(words, candidate)) k = candidate;
    }
    const QString& word = words.at(k);
    if (speechActWords().whWords.contains(word)) {
        const qsizetype end = std::min(k + 5, words.size());
        for (qsizetype m = k + 1; m < end; ++m) {
            if (speechActWords().modals.contains(words.at(m))) return true;
            if (speechActWords().doAuxiliaries.contains(words.at(m)) &&
                wordAtIsIn(words, m + 1, speechActWords().subjects))
                return true;
        }
    }
    if (k + 1 < words.size() && speechActWords().requestModals.contains(word) && words.at(k + 1) == u"you")
        return !isDirectAction(words, actionIndexAfterPoliteFillers(words, k + 2));
    static const WordSet doubting{"why", "should", "if", "maybe", "perhaps"};
    if (doubting.contains(word) || speechActWords().requestModals.contains(word)) return true;
    if (asksAboutAction(words, k)) return true;
    if (isDirectAction(words, k)) return false;
    static const QList<QStringList> requestPrefaces =
        speechPhrases({"i want you to", "i need you to", "i would like you to", "i d like you to", "id like you to",
                       "go ahead and", "yes please", "yes", "let s", "lets"});
    for (const QStringList& preface : requestPrefaces) {
        if (phraseStartsAt(words, k, preface) &&
            isDirectAction(words, actionIndexAfterPoliteFillers(words, k + preface.size())))
            return false;
    }
    // A clause led by "when" or "where" that is no question frames a command ("when it
    // finishes, send the prompt").
    return !speechActWords().extendedWhWords.contains(word);
}

bool isPlainApproval(const QString& text) {
    const QStringList words = normalizedWords(text);
    static const WordSet around{"please", "go", "ahead", "do", "it", "thanks", "thank", "you"};
    bool approves = false;
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QString& word = words.at(i);
        if (speechActWords().confirmations.contains(word) || (word == u"ahead" && i > 0 && words.at(i - 1) == u"go") ||
            (word == u"it" && i > 0 && words.at(i - 1) == u"do"))
            approves = true;
        else if (!around.contains(word))
            return false;
    }
    return approves;
}

bool explicitlyFramesActionAsNonAuthorizing(const QString& text) {
    const QStringList words = normalizedWords(text);
    if (words.isEmpty()) return true;
    static const QList<QStringList> framing =
        speechPhrases({"as an example", "for example", "in theory", "i wonder if", "i wonder whether", "not sure if",
                       "not sure whether", "what if", "let s say", "lets say", "i should", "i could", "i might",
                       "i may", "should i", "do you know", "are you able"});
    if (containsAnyPhrase(words, framing)) return true;
    static const WordSet framingWords{"example", "heard",     "hypothetical", "hypothetically", "imagine",
                                      "maybe",   "mentioned", "perhaps",      "pretend",        "quoted",
                                      "said",    "says",      "suppose",      "theoretically",  "whether"};
    for (const QString& word : words) {
        if (framingWords.contains(word)) return true;
    }
    static const WordSet auxiliaries{"am", "are", "can",   "could", "did",    "do",  "does", "had",  "has",  "have",
                                     "is", "may", "might", "must",  "should", "was", "were", "will", "would"};
    if (!auxiliaries.contains(words.first()) || isVerblessCommand(words, 0)) return false;
    if (words.size() == 1 || !speechActWords().requestModals.contains(words.first())) return true;
    return words.at(1) != u"you";
}

bool terminalOuterFrameIsNonAuthorizing(const QJsonObject& args, const QString& intent) {
    return terminalOuterFrameIsNonAuthorizing(args, GateBindingsJson::readForRules(args), intent);
}

bool terminalOuterFrameIsNonAuthorizing(const QJsonObject& args, const GateBindings& bound, const QString& intent) {
    const QStringList words = normalizedWords(intent);
    if (words.isEmpty()) return true;
    const bool nearTitleAllowed = bound.terminal.uniqueNearSpokenTitle;
    QStringList candidates;
    if (const QJsonValue value = args.value(QStringLiteral("terminal")); value.isString())
        candidates.append(value.toString());
    if (bound.terminal.title) candidates.append(*bound.terminal.title);
    if (candidates.isEmpty()) return explicitlyFramesActionAsNonAuthorizing(intent);

    std::optional<qsizetype> earliest;
    for (const QString& candidate : std::as_const(candidates)) {
        const QStringList name = normalizedWords(candidate);
        // A session identifier is no spoken name.
        const bool isIdentifier = candidate.size() == 36 && !QUuid::fromString(candidate).isNull();
        if (name.isEmpty() || name.size() > words.size() || isIdentifier) continue;
        for (qsizetype start = 0; start <= words.size() - name.size(); ++start) {
            bool found = true;
            for (qsizetype offset = 0; found && offset < name.size(); ++offset) {
                const QString& spoken = words.at(start + offset);
                found = spoken == name.at(offset) || (nearTitleAllowed && oneEditApart(spoken, name.at(offset)));
            }
            if (found) {
                if (!earliest || start < *earliest) earliest = start;
                break;
            }
        }
    }
    if (!earliest) return explicitlyFramesActionAsNonAuthorizing(intent);
    qsizetype outer = *earliest;
    // "have codex review the code": the agent is made to act, the frame is what comes before.
    if (outer > 0 && words.at(outer - 1) == u"have" && isVerblessCommand(words, outer - 1)) {
        if (--outer == 0) return false;
    }
    return explicitlyFramesActionAsNonAuthorizing(words.first(outer).join(u' '));
}

bool containsQuotedCommandDelimiter(const QString& text) {
    const QStringList characters = UnicodeText::characters(text);
    for (qsizetype i = 0; i < characters.size(); ++i) {
        // A quotation mark still counts with a combining mark on it.
        const char32_t scalar = firstScalarOf(characters.at(i));
        if (isQuotationMark(scalar)) return true;
        if (!isApostrophe(scalar)) continue;
        const bool insideWord = i > 0 && i + 1 < characters.size() &&
                                hasOnlyAlphanumericScalars(characters.at(i - 1)) &&
                                hasOnlyAlphanumericScalars(characters.at(i + 1));
        if (!insideWord) return true;
    }
    return false;
}

bool hasDirectTerminalCommandClause(const QString& text) {
    if (containsQuotedCommandDelimiter(text)) return false;
    static const QRegularExpression clauseEnd(QStringLiteral("[.;!?\\n]"));
    for (const QString& piece : text.split(clauseEnd)) {
        const QStringList words = normalizedWords(piece);
        if (!words.isEmpty() && clauseOrdersDelivery(words)) return true;
    }
    return false;
}

}  // namespace qm::IntentAuthority
