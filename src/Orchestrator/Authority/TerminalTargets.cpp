#include "Orchestrator/Authority/TerminalTargets.h"

#include <algorithm>
#include <initializer_list>

#include <QJsonObject>
#include <QJsonValue>

#include "Foundation/Json/StoredJson.h"
#include "Foundation/Text/EditDistance.h"
#include "Foundation/Text/UnicodeText.h"
#include "Orchestrator/Authority/WordRules.h"
#include "Orchestrator/Gate/GateBindingsJson.h"
#include "Orchestrator/Gate/ToolExecutionContext.h"
#include "Terminal/Sessions/TerminalSession.h"

namespace qm::IntentAuthority {

namespace {
// Named, so that these never meet another file's helpers in a unity batch.
namespace targets {

bool anyIsOneOf(const QStringList& words, qsizetype from, qsizetype to, std::initializer_list<const char*> list) {
    for (qsizetype i = from; i < to; ++i)
        if (isOneOf(words[i], list)) return true;
    return false;
}

bool wordsMatch(const QString& reference, const QString& spoken, bool allowsOneEdit) {
    return reference == spoken || (allowsOneEdit && oneEditApart(reference, spoken));
}

// The reference's words at `offset` of `words`, word by word.
bool occursAt(const QStringList& reference, const QStringList& words, qsizetype offset, bool allowsOneEdit) {
    if (offset < 0 || offset + reference.size() > words.size()) return false;
    for (qsizetype k = 0; k < reference.size(); ++k)
        if (!wordsMatch(reference[k], words[offset + k], allowsOneEdit)) return false;
    return true;
}

bool occursAnywhere(const QStringList& reference, const QStringList& words, bool allowsOneEdit) {
    if (reference.isEmpty()) return false;
    for (qsizetype j = 0; j + reference.size() <= words.size(); ++j)
        if (occursAt(reference, words, j, allowsOneEdit)) return true;
    return false;
}

// The words that name a terminal to deliver to when it follows them somewhere earlier.
constexpr std::initializer_list<const char*> kDeliveryVerbs = {
    "ask",   "attach", "capture", "delegate", "deliver", "enter",  "execute", "give", "pass",
    "paste", "prompt", "put",     "run",      "send",    "submit", "tell",    "type", "write",
};

bool isAddressSlot(const QStringList& words, qsizetype start, qsizetype end) {
    if (start > 0) return isOneOf(words[start - 1], {"ask", "have", "let", "prompt", "tell"});
    // The name opens the utterance as an address (codex, run the tests), not as a subject.
    return end < words.size() &&
           !isOneOf(words[end], {"am", "are", "can", "could", "did", "does", "had", "has", "is", "may", "might",
                                 "seems", "should", "was", "were", "will", "would"});
}

bool isIndirectObjectSlot(const QStringList& words, qsizetype start, qsizetype end) {
    if (start == 0 || !isOneOf(words[start - 1], {"deliver", "give", "pass", "send"})) return false;
    qsizetype next = end;
    while (next < words.size() && isOneOf(words[next], {"just", "kindly", "please"})) ++next;
    return next < words.size() &&
           isOneOf(words[next],
                   {"a",    "an",  "content", "draft", "everything", "his",    "her",     "instruction", "instructions",
                    "it",   "its", "message", "my",    "our",        "prompt", "request", "something",   "text",
                    "that", "the", "their",   "them",  "this",       "your"});
}

bool isDestinationSlot(const QStringList& words, qsizetype start) {
    return start >= 2 && isOneOf(words[start - 1], {"in", "into", "on", "to"}) &&
           anyIsOneOf(words, 0, start - 1, kDeliveryVerbs);
}

bool isNamedCardSlot(const QStringList& words, qsizetype start, qsizetype end) {
    return start >= 1 && end < words.size() && isOneOf(words[end], {"agent", "terminal"}) &&
           anyIsOneOf(words, 0, start, kDeliveryVerbs);
}

// "tell codex, claude and gemini to …": a name in the list of names an address opens.
bool isCoordinatedSlot(const QStringList& words, qsizetype start) {
    qsizetype k = start - 1;
    if (k >= 0 && words[k] == u"and") --k;
    for (qsizetype steps = 0; k >= 0 && steps < 6; --k, ++steps) {
        if (isOneOf(words[k], {"ask", "have", "let", "prompt", "tell"})) return k < start - 1 && words[k + 1] != u"and";
        // Anything but a name ends the list: "tell codex to run the tests and claude" lists nothing.
        if (isOneOf(words[k], {"a",  "about", "an",   "are",  "but",   "for",   "how", "if",   "in",   "is",
                               "it", "not",   "of",   "on",   "or",    "that",  "the", "them", "then", "this",
                               "to", "was",   "what", "when", "where", "which", "who", "why",  "with", "you"}))
            return false;
    }
    return false;
}

// "tell atlas to A and nova to B", "…, claude to fix the lint": a name that opens a clause
// of its own whose address verb the first clause gave, so "nova to" is addressed as the first
// name was. A name after a preposition or a verb is no address ("send the file to nova to read").
bool isElidedAddressSlot(const QStringList& words, qsizetype start, qsizetype end) {
    if (start < 2 || end >= words.size() || words[end] != u"to") return false;
    if (isOneOf(words[start - 1], {"a",      "about", "an",   "ask", "at", "by",   "for",  "from", "give",
                                   "have",   "in",    "into", "let", "my", "of",   "on",   "onto", "pass",
                                   "prompt", "send",  "tell", "the", "to", "with", "your", "is",   "was"}))
        return false;
    return anyIsOneOf(words, 0, start - 1, {"ask", "have", "let", "prompt", "tell"});
}

QString lowered(const QString& text) { return text.normalized(QString::NormalizationForm_C).toLower(); }

qsizetype characterCount(const QString& word) { return UnicodeText::characterCount(word); }

bool near(const QString& a, const QString& b) {
    if (a == b) return true;
    const qsizetype longest = std::max(characterCount(a), characterCount(b));
    if (longest == 0) return false;
    // distance / longest <= 0.34, in integers.
    return UnicodeText::characterEditDistance(a, b) * 50 <= longest * 17;
}

QStringList wordsLongerThanThree(const QString& text) {
    QStringList kept;
    for (const QString& word : normalizedWords(text))
        if (characterCount(word) > 3) kept.append(word);
    return kept;
}

}  // namespace targets
}  // namespace

const QSet<QString>& deicticTerminalReferences() {
    static const QSet<QString> references = {
        "this agent",    "the agent",    "current agent",    "focused agent",
        "this terminal", "the terminal", "current terminal", "focused terminal",
    };
    return references;
}

bool isDeicticTerminalReference(const QString& reference) {
    return deicticTerminalReferences().contains(normalizedWords(reference).join(QLatin1Char(' ')));
}

const QSet<QString>& ungroundedReferenceTokens() {
    static const QSet<QString> tokens = {
        "the",     "this",     "that",    "these",       "those",     "it",       "them",  "here",   "there",
        "current", "selected", "focused", "active",      "frontmost", "same",     "one",   "object", "item",
        "control", "window",   "app",     "application", "agent",     "terminal", "file",  "folder", "page",
        "link",    "result",   "thing",   "target",      "first",     "second",   "third", "fourth", "fifth",
        "sixth",   "seventh",  "eighth",  "ninth",       "tenth",
    };
    return tokens;
}

QList<qsizetype> terminalReferenceSpokenTargetSlotOffsets(const QString& reference, const QString& userIntent,
                                                          const QString& evidenceIntent, bool allowsOneEdit) {
    return terminalReferenceSlotOffsetsInWords(normalizedWords(reference), normalizedWords(userIntent),
                                               normalizedWords(evidenceIntent), allowsOneEdit);
}

QList<qsizetype> terminalReferenceSlotOffsetsInWords(const QStringList& name, const QStringList& words,
                                                     const QStringList& evidence, bool allowsOneEdit) {
    const qsizetype m = name.size();
    if (m == 0 || words.size() < m || evidence.size() < m) return {};
    if (!targets::occursAnywhere(name, evidence, allowsOneEdit)) return {};
    QList<qsizetype> offsets;
    for (qsizetype j = 0; j + m <= words.size(); ++j) {
        if (!targets::occursAt(name, words, j, allowsOneEdit)) continue;
        const qsizetype e = j + m;
        if (targets::isAddressSlot(words, j, e) || targets::isIndirectObjectSlot(words, j, e) ||
            targets::isDestinationSlot(words, j) || targets::isNamedCardSlot(words, j, e) ||
            targets::isCoordinatedSlot(words, j) || targets::isElidedAddressSlot(words, j, e))
            offsets.append(j);
    }
    return offsets;
}

std::optional<QUuid> boundTerminalID(const QJsonObject& args) {
    return GateBindingsJson::readForRules(args).terminal.uuid();
}

bool terminalTargetIsLocallyBound(const QJsonObject& args) {
    return GateBindingsJson::readForRules(args).terminal.locallyBound();
}

bool terminalReferenceIsMentionedInReadIntent(const QString& reference, const QString& userIntent, bool allowsOneEdit) {
    return targets::occursAnywhere(normalizedWords(reference), normalizedWords(userIntent), allowsOneEdit);
}

bool terminalReferenceIsMentionedInWords(const QStringList& referenceWords, const QStringList& intentWords,
                                         bool allowsOneEdit) {
    return targets::occursAnywhere(referenceWords, intentWords, allowsOneEdit);
}

bool terminalInstructionAllowsImplicitFocusedTarget(const QJsonObject& args, const ToolExecutionContext& context) {
    return terminalInstructionAllowsImplicitFocusedTarget(GateBindingsJson::readForRules(args), context);
}

bool terminalInstructionAllowsImplicitFocusedTarget(const GateBindings& bound, const ToolExecutionContext& context) {
    const BoundTerminal& terminal = bound.terminal;
    return context.authorityIsFinal && terminal.implicitFocus && terminal.wasFocused == true && terminal.locallyBound();
}

std::optional<QString> terminalAttachmentTargetAuthority(const QString& userIntent, const QUuid& selectedID,
                                                         const std::optional<QUuid>& focusedID,
                                                         const QList<TerminalSessionReferenceCandidate>& candidates) {
    if (const std::optional<QUuid> spoken = TerminalSessionReferencePolicy::resolvedID(userIntent, candidates))
        return *spoken == selectedID ? std::optional<QString>(QStringLiteral("spoken_exact")) : std::nullopt;
    if (focusedID == selectedID) return QStringLiteral("focused");
    if (candidates.size() == 1 && candidates.front().id == selectedID) return QStringLiteral("sole");
    return std::nullopt;
}

PendingQuestionBinding bindPendingQuestion(const std::optional<QString>& proposedID,
                                           std::optional<std::uint64_t> proposedGeneration,
                                           std::uint64_t currentGeneration, const QStringList& pendingIDs) {
    if (proposedID) {
        const bool current = !proposedGeneration || *proposedGeneration == currentGeneration;
        return pendingIDs.contains(*proposedID) && current ? PendingQuestionBinding::bound(*proposedID)
                                                           : PendingQuestionBinding::stale();
    }
    // Without an id even a single open question is not assumed: it may have changed under the answer.
    if (!proposedGeneration)
        return pendingIDs.size() > 1 ? PendingQuestionBinding::ambiguous() : PendingQuestionBinding::stale();
    if (*proposedGeneration == currentGeneration && pendingIDs.size() == 1)
        return PendingQuestionBinding::bound(pendingIDs.front());
    return PendingQuestionBinding::stale();
}

bool terminalSessionMatchesBinding(const TerminalSession& session, const QJsonObject& args) {
    return terminalSessionMatchesBinding(session, GateBindingsJson::readForRules(args).terminal);
}

bool terminalSessionMatchesBinding(const TerminalSession& session, const BoundTerminal& bound) {
    return bound.idText == StoredJson::uuidText(session.id) && bound.agent == session.agent &&
           bound.directory == session.directory && bound.title == session.title();
}

std::optional<QUuid> uniqueCanvasNodeID(const QString& reference, const QList<CanvasNodeCandidate>& candidates) {
    const QString wanted = targets::lowered(reference.trimmed());
    if (wanted.isEmpty()) return std::nullopt;
    // Each tier decides as soon as it matches anything: a second match is ambiguity, not a
    // reason to look further.
    const auto unique = [&](auto&& matches) -> std::optional<std::optional<QUuid>> {
        std::optional<QUuid> found;
        qsizetype count = 0;
        for (const CanvasNodeCandidate& candidate : candidates) {
            if (!matches(candidate)) continue;
            ++count;
            found = candidate.id;
        }
        if (count == 0) return std::nullopt;
        return count == 1 ? found : std::optional<QUuid>();
    };
    if (const auto byID = unique([&](const CanvasNodeCandidate& candidate) {
            return candidate.id.toString(QUuid::WithoutBraces).toLower().startsWith(wanted);
        }))
        return *byID;
    if (const auto byTitle = unique([&](const CanvasNodeCandidate& c) { return targets::lowered(c.title) == wanted; }))
        return *byTitle;
    if (const auto byPart =
            unique([&](const CanvasNodeCandidate& c) { return targets::lowered(c.title).contains(wanted); }))
        return *byPart;
    const QStringList referenceWords = normalizedWords(reference);
    const auto byWords = unique([&](const CanvasNodeCandidate& candidate) {
        return contains(referenceWords, normalizedWords(candidate.title));
    });
    return byWords ? *byWords : std::nullopt;
}

bool spokenWordsNearlyNameAnotherPanel(const QString& words, const QList<CanvasNodeCandidate>& candidates,
                                       const QUuid& focused) {
    const QStringList spoken = targets::wordsLongerThanThree(words);
    if (spoken.isEmpty()) return false;
    const auto focusedCard =
        std::find_if(candidates.begin(), candidates.end(),
                     [&](const CanvasNodeCandidate& candidate) { return candidate.id == focused; });
    if (focusedCard == candidates.end()) return false;
    const auto named = [&](const QString& title) {
        const QStringList titleWords = targets::wordsLongerThanThree(title);
        return std::any_of(titleWords.begin(), titleWords.end(), [&](const QString& titleWord) {
            return std::any_of(spoken.begin(), spoken.end(),
                               [&](const QString& word) { return targets::near(titleWord, word); });
        });
    };
    if (named(focusedCard->title)) return false;
    return std::any_of(candidates.begin(), candidates.end(), [&](const CanvasNodeCandidate& candidate) {
        return candidate.id != focused && named(candidate.title);
    });
}

}  // namespace qm::IntentAuthority
