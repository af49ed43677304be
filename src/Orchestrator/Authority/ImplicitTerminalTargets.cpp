#include "Orchestrator/Authority/ImplicitTerminalTargets.h"

#include <algorithm>
#include <initializer_list>
#include <vector>

#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>
#include <QSet>

#include "Foundation/Json/StoredJson.h"
#include "Foundation/Text/UnicodeText.h"
#include "Orchestrator/Authority/TerminalPayloadConstraints.h"
#include "Orchestrator/Authority/TerminalTargets.h"
#include "Orchestrator/Authority/WordRules.h"
#include "Orchestrator/Gate/GateBindingsJson.h"
#include "Orchestrator/Gate/GateKeys.h"
#include "Orchestrator/Gate/ToolExecutionContext.h"
#include "Terminal/Sessions/TerminalSessionNamingPolicy.h"

namespace qm::IntentAuthority {

using Candidates = QList<TerminalSessionReferenceCandidate>;

namespace {
// Named, so that these never meet another file's helpers in a unity batch.
namespace implicitTargets {

// One way a candidate may be spoken, already in words.
struct Reference {
    QStringList words;
    bool allowsOneEdit = false;
};

// The bound card, when its id is UUID text as the binder writes it.
std::optional<QUuid> boundUuid(const BoundTerminal& terminal) {
    if (!terminal.idText || !StoredJson::isUuidText(*terminal.idText)) return std::nullopt;
    return QUuid::fromString(*terminal.idText);
}

const TerminalSessionReferenceCandidate* candidateWithID(const Candidates& candidates, const QUuid& id) {
    const auto found = std::find_if(candidates.begin(), candidates.end(),
                                    [&](const TerminalSessionReferenceCandidate& c) { return c.id == id; });
    return found == candidates.end() ? nullptr : &*found;
}

// Title (one edit), agent raw value, display name, identifier, its first eight digits and
// the agent's spoken aliases; the first of equal word keys keeps its edit allowance.
QList<Reference> references(const TerminalSessionReferenceCandidate& candidate) {
    const QString id = StoredJson::uuidText(candidate.id);
    QList<std::pair<QString, bool>> values = {
        {candidate.title, true},
        {rawValue(candidate.agent), false},
        {candidate.agentDisplayName, false},
        {id, false},
        {id.section(QLatin1Char('-'), 0, 0), false},
    };
    for (const QString& alias : spokenTargetAliases(candidate.agent)) values.append({alias, false});
    QList<Reference> result;
    QSet<QString> keys;
    for (const auto& [value, allowsOneEdit] : values) {
        QStringList words = normalizedWords(value);
        const QString key = words.join(QLatin1Char(' '));
        if (key.isEmpty() || keys.contains(key)) continue;
        keys.insert(key);
        result.append({std::move(words), allowsOneEdit});
    }
    return result;
}

bool inSlot(const QStringList& reference, const QStringList& words, bool allowsOneEdit) {
    return !terminalReferenceSlotOffsetsInWords(reference, words, words, allowsOneEdit).isEmpty();
}

bool inSlot(const QString& reference, const QStringList& words, bool allowsOneEdit) {
    return inSlot(normalizedWords(reference), words, allowsOneEdit);
}

// A name that only says "terminal" or "agent" names no particular card.
bool isGenericTerminalWord(const QStringList& words) {
    return words.size() == 1 && isOneOf(words.front(), {"terminal", "agent"});
}

bool occupiesReadSlot(const QStringList& reference, const QStringList& words, bool allowsOneEdit) {
    if (reference.isEmpty() || reference.size() > words.size()) return false;
    for (qsizetype j = 0; j + reference.size() <= words.size(); ++j) {
        if (!terminalReferenceIsMentionedInWords(reference, words.mid(j, reference.size()), allowsOneEdit)) continue;
        const qsizetype e = j + reference.size();
        const bool hasNext = e < words.size();
        if (hasNext && isOneOf(words[e], {"documentation", "docs", "website", "webpage", "page", "manual", "guide"}))
            continue;
        const bool statusFollows = hasNext && isOneOf(words[e], {"status", "state", "progress", "result", "results",
                                                                 "output", "response", "activity"});
        if (j > 0 && isOneOf(words[j - 1], {"about", "for", "in", "on", "using", "with"}) && !statusFollows) continue;
        return true;
    }
    return false;
}

// Where a name stands as a target: its words from `start` to `end`.
struct Slot {
    qsizetype start = 0;
    qsizetype end = 0;
    bool selected = false;
};

// The word offsets where an address begins a clause of its own: after a comma or a
// semicolon, or after "and" or "then" ("…, tell claude to fix the build and tell gemini to …").
// A delivery inside another one's text ("tell codex to tell claude …") begins none.
// "tell atlas and tell nova to …" addresses both in one clause: a break right after a name
// begins none.
QList<qsizetype> addressedClauseStarts(const QString& text, const QStringList& words, const QList<Slot>& slots) {
    static const std::initializer_list<const char*> addresses{"ask", "have", "prompt", "send", "tell"};
    const auto afterName = [&](qsizetype end) {
        return std::ranges::any_of(slots, [&](const Slot& slot) { return slot.end == end; });
    };
    // "… and nova to B": a name with its own "to" after a clause that had its payload; "tell
    // atlas and nova to …" lists both names before one "to", and so begins nothing.
    const auto opensElidedClause = [&](qsizetype at) {
        return std::ranges::any_of(slots, [&](const Slot& slot) {
            return slot.start == at && slot.end < words.size() && words[slot.end] == u"to" && at >= 2 &&
                   words[at - 1] != u"to" && !afterName(at) && !afterName(at - 1);
        });
    };
    QList<qsizetype> starts;
    qsizetype offset = 0;
    for (const QString& piece : text.split(QRegularExpression(QStringLiteral("[,;]")))) {
        const QStringList pieceWords = normalizedWords(piece);
        if (offset > 0 && !pieceWords.isEmpty() &&
            ((isOneOf(pieceWords.front(), addresses) && !afterName(offset)) || opensElidedClause(offset)))
            starts.append(offset);
        offset += pieceWords.size();
    }
    for (qsizetype i = 1; i < words.size(); ++i) {
        if (!isOneOf(words[i - 1], {"and", "then"})) continue;
        if ((isOneOf(words[i], addresses) && !afterName(i - 1)) || opensElidedClause(i)) starts.append(i);
    }
    std::ranges::sort(starts);
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    return starts;
}

// The words taken out of `words` to leave `evidence` (the prompt the governing words leave
// out): one run, or the same run at each place it stands when every clause holds the same
// prompt. Where the first of them begins and how many words it holds; none for any other
// evidence.
struct RemovedRun {
    qsizetype at = 0;
    qsizetype length = 0;
};

std::optional<RemovedRun> removedRun(const QStringList& words, const QStringList& evidence) {
    if (evidence.size() >= words.size()) return std::nullopt;
    const qsizetype at = qsizetype(std::ranges::mismatch(words, evidence).in1 - words.begin());
    const qsizetype removed = words.size() - evidence.size();
    for (qsizetype length = removed; length > 0; --length) {
        if (removed % length != 0) continue;
        const QStringList run = words.mid(at, length);
        // Whether the evidence is the words with some places of that run taken out.
        const qsizetype rows = words.size() + 1, columns = evidence.size() + 1;
        std::vector<char> reached(std::size_t(rows * columns), 0);
        reached[0] = 1;
        for (qsizetype w = 0; w < rows; ++w)
            for (qsizetype e = 0; e < columns; ++e) {
                if (!reached[std::size_t(w * columns + e)]) continue;
                if (w < words.size() && e < evidence.size() && words[w] == evidence[e])
                    reached[std::size_t((w + 1) * columns + e + 1)] = 1;
                if (w + length <= words.size() && words.mid(w, length) == run)
                    reached[std::size_t((w + length) * columns + e)] = 1;
            }
        if (reached.back()) return RemovedRun{at, length};
    }
    return std::nullopt;
}

// The slot `target` stands with the slot `head` in one list of names, nothing but "and"
// between them: "tell codex, claude and gemini" addresses all three.
bool listedTogether(const QStringList& words, const QList<Slot>& slots, qsizetype head, qsizetype target) {
    if (head >= slots.size() || head > target) return false;
    for (qsizetype i = head; i < target; ++i) {
        qsizetype next = slots[i].end;
        if (next < words.size() && words[next] == u"and") ++next;
        // Another name of the same card may stand at the same place.
        const bool adjacent = slots[i + 1].start <= next && slots[i + 1].start >= slots[i].start;
        if (!adjacent) return false;
    }
    return true;
}

}  // namespace implicitTargets
}  // namespace

bool terminalPromptSelectionIsOutermost(const QUuid& selectedID, const QString& userIntent,
                                        const std::optional<QString>& evidenceIntent, const Candidates& candidates) {
    if (!implicitTargets::candidateWithID(candidates, selectedID)) return false;
    const QStringList words = normalizedWords(userIntent);
    const QStringList evidence = evidenceIntent ? normalizedWords(*evidenceIntent) : words;
    QList<implicitTargets::Slot> slots;
    for (const TerminalSessionReferenceCandidate& candidate : candidates) {
        for (const implicitTargets::Reference& reference : implicitTargets::references(candidate)) {
            for (const qsizetype offset :
                 terminalReferenceSlotOffsetsInWords(reference.words, words, evidence, reference.allowsOneEdit))
                slots.append({offset, offset + reference.words.size(), candidate.id == selectedID});
        }
    }
    if (slots.isEmpty()) return true;
    std::ranges::sort(slots, {}, &implicitTargets::Slot::start);
    // Each addressed clause has its own outermost targets; the selected card is one of those
    // of the clause that holds the prompt, where the governing words leave the prompt out.
    const std::optional<implicitTargets::RemovedRun> payloadRun = implicitTargets::removedRun(words, evidence);
    const QList<qsizetype> clauses =
        payloadRun ? implicitTargets::addressedClauseStarts(userIntent, words, slots) : QList<qsizetype>{};
    // The same words may be every clause's payload ("tell codex to run test 00, tell claude to
    // run test 00"): the card is one clause's addressee where that clause holds them.
    QList<qsizetype> anchors{payloadRun ? payloadRun->at : 0};
    if (payloadRun) {
        const QStringList payload = words.mid(payloadRun->at, payloadRun->length);
        for (qsizetype at = 0; at + payload.size() <= words.size(); ++at)
            if (at != payloadRun->at && words.mid(at, payload.size()) == payload) anchors.append(at);
    }
    // Where the words name a card at all, the prompt's own words too: a prompt that runs on
    // into a clause addressing a card of its own ("… and nova to B") carries that card's words.
    QList<implicitTargets::Slot> named;
    if (payloadRun) {
        for (const TerminalSessionReferenceCandidate& candidate : candidates)
            for (const implicitTargets::Reference& reference : implicitTargets::references(candidate))
                for (const qsizetype offset :
                     terminalReferenceSlotOffsetsInWords(reference.words, words, words, reference.allowsOneEdit))
                    named.append({offset, offset + reference.words.size(), false});
        std::ranges::sort(named, {}, &implicitTargets::Slot::start);
    }
    const QList<qsizetype> namedClauses =
        payloadRun ? implicitTargets::addressedClauseStarts(userIntent, words, named) : QList<qsizetype>{};
    const auto addressesCard = [&](qsizetype start) {
        const auto after = std::ranges::upper_bound(namedClauses, start);
        const qsizetype end = after == namedClauses.end() ? words.size() : *after;
        return std::ranges::any_of(named,
                                   [&](const implicitTargets::Slot& s) { return s.start >= start && s.start < end; });
    };
    const qsizetype length = payloadRun ? payloadRun->length : 0;
    return std::ranges::any_of(anchors, [&](qsizetype anchor) {
        if (std::ranges::any_of(namedClauses, [&](qsizetype start) {
                return start > anchor && start < anchor + length && addressesCard(start);
            }))
            return false;
        const auto next = std::ranges::upper_bound(clauses, anchor);
        const qsizetype from = next == clauses.begin() ? 0 : *(next - 1);
        const qsizetype to = next == clauses.end() ? words.size() : *next;
        const auto first =
            std::ranges::find_if(slots, [&](const implicitTargets::Slot& slot) { return slot.start >= from; });
        for (qsizetype i = 0; i < slots.size(); ++i) {
            if (slots[i].selected && slots[i].start >= from && slots[i].start < to)
                return implicitTargets::listedTogether(words, slots, qsizetype(first - slots.begin()), i);
        }
        return false;
    });
}

bool terminalIntentNamesConflictingTarget(const QUuid& selectedID, const QString& userIntent,
                                          const Candidates& candidates) {
    const TerminalSessionReferenceCandidate* selected = implicitTargets::candidateWithID(candidates, selectedID);
    if (!selected) return true;
    const QStringList words = normalizedWords(userIntent);
    for (const TerminalSessionReferenceCandidate& other : candidates) {
        if (other.id == selectedID) continue;
        if (implicitTargets::inSlot(other.title, words, false) ||
            implicitTargets::inSlot(rawValue(other.agent), words, false) ||
            implicitTargets::inSlot(other.agentDisplayName, words, false) ||
            implicitTargets::inSlot(other.title, words, true))
            return true;
    }
    // Code names conflict even without a card of that name: the user may mean one that is gone.
    const QStringList selectedTitle = normalizedWords(selected->title);
    for (const QString& codename : TerminalSessionNamingPolicy::codenames()) {
        const QStringList name = normalizedWords(codename);
        if (name != selectedTitle && implicitTargets::inSlot(name, words, true)) return true;
    }
    for (const AgentKind kind : AgentKinds::codingAgents()) {
        if (kind == selected->agent) continue;
        for (const QString& alias : spokenTargetAliases(kind))
            if (implicitTargets::inSlot(alias, words, false)) return true;
    }
    return false;
}

void bindImplicitFocus(BoundTerminal& terminal, const ToolExecutionContext& context, const Candidates& candidates) {
    if (!context.authorityIsFinal || terminal.wasFocused != true) return;
    const std::optional<QUuid> id = implicitTargets::boundUuid(terminal);
    if (!id || !implicitTargets::candidateWithID(candidates, *id)) return;
    if (terminalIntentNamesConflictingTarget(*id, context.userIntent, candidates)) return;
    terminal.implicitFocus = true;
}

QJsonObject terminalArgumentsByBindingImplicitFocus(const QJsonObject& args, const ToolExecutionContext& context,
                                                    const Candidates& candidates) {
    BoundTerminal terminal = GateBindingsJson::readForRules(args).terminal;
    terminal.implicitFocus = false;
    bindImplicitFocus(terminal, context, candidates);
    if (!terminal.implicitFocus) return args;
    QJsonObject bound = args;
    bound.insert(GateKeys::kTerminalImplicitFocus, true);
    return bound;
}

bool terminalReferenceOccupiesReadTargetSlot(const QString& reference, const QString& userIntent, bool allowsOneEdit) {
    return implicitTargets::occupiesReadSlot(normalizedWords(reference), normalizedWords(userIntent), allowsOneEdit);
}

QStringList generatedTerminalTitlesMentioned(const QString& text) {
    const QStringList words = normalizedWords(text);
    const QStringList& codenames = TerminalSessionNamingPolicy::codenames();
    QStringList titles;
    for (qsizetype i = 0; i < words.size(); ++i) {
        for (const QString& codename : codenames) {
            const QStringList name = normalizedWords(codename);
            if (name.size() != 1 || (name.front() != words[i] && !oneEditApart(name.front(), words[i]))) continue;
            const bool numbered = i + 1 < words.size() && isNumericWord(words[i + 1]);
            titles.append(numbered ? codename + QLatin1Char(' ') + words[i + 1] : codename);
            break;
        }
    }
    return titles;
}

bool terminalReadIntentNamesConflictingTarget(const QUuid& selectedID, const QString& userIntent,
                                              const Candidates& candidates) {
    if (terminalIntentNamesConflictingTarget(selectedID, userIntent, candidates)) return true;
    const TerminalSessionReferenceCandidate* selected = implicitTargets::candidateWithID(candidates, selectedID);
    if (!selected) return true;
    const QStringList words = normalizedWords(userIntent);
    const auto readSlot = [&](const QString& reference, bool allowsOneEdit) {
        const QStringList name = normalizedWords(reference);
        return !implicitTargets::isGenericTerminalWord(name) &&
               implicitTargets::occupiesReadSlot(name, words, allowsOneEdit);
    };
    // On a read, another card's title or identifier conflicts on mere mention.
    for (const TerminalSessionReferenceCandidate& other : candidates) {
        if (other.id == selectedID) continue;
        const QString id = StoredJson::uuidText(other.id);
        if (terminalReferenceIsMentionedInWords(normalizedWords(other.title), words, true) ||
            terminalReferenceIsMentionedInWords(normalizedWords(id), words, false) ||
            terminalReferenceIsMentionedInWords(normalizedWords(id.section(QLatin1Char('-'), 0, 0)), words, false) ||
            readSlot(rawValue(other.agent), false) || readSlot(other.agentDisplayName, false))
            return true;
    }
    const QStringList selectedTitle = normalizedWords(selected->title);
    for (const QString& title : generatedTerminalTitlesMentioned(userIntent))
        if (normalizedWords(title) != selectedTitle && readSlot(title, true)) return true;
    for (const AgentKind kind : AgentKinds::allCases()) {
        if (kind == selected->agent) continue;
        for (const QString& alias : spokenTargetAliases(kind))
            if (readSlot(alias, false)) return true;
    }
    return false;
}

void bindImplicitRead(BoundTerminal& terminal, const ToolExecutionContext& context, const Candidates& candidates) {
    if (!context.hasFinalGeminiSemanticEnvelope()) return;
    if (terminal.referenceKind != TerminalReferenceKind::focused &&
        terminal.referenceKind != TerminalReferenceKind::sole)
        return;
    const std::optional<QUuid> id = implicitTargets::boundUuid(terminal);
    if (!id || !implicitTargets::candidateWithID(candidates, *id)) return;
    if (!terminal.agent || !terminal.directory || !terminal.title) return;
    if (terminalReadIntentNamesConflictingTarget(*id, context.userIntent, candidates)) return;
    terminal.implicitRead = true;
}

QJsonObject terminalArgumentsByBindingImplicitRead(const QJsonObject& args, const ToolExecutionContext& context,
                                                   const Candidates& candidates) {
    // An agent of no known kind is still a bound agent to the keyed form.
    for (const QString& key : {GateKeys::kTerminalAgent, GateKeys::kTerminalDirectory, GateKeys::kTerminalTitle})
        if (!args.value(key).isString()) return args;
    BoundTerminal terminal = GateBindingsJson::readForRules(args).terminal;
    terminal.agent = terminal.agent.value_or(AgentKind::shell);
    terminal.implicitRead = false;
    bindImplicitRead(terminal, context, candidates);
    if (!terminal.implicitRead) return args;
    QJsonObject bound = args;
    bound.insert(GateKeys::kTerminalImplicitRead, true);
    return bound;
}

std::optional<TerminalReplanSupersessionTargetBinding> terminalReplanSupersessionTargetDecision(
    const QString& proposedReference, const QString& /*userIntent*/) {
    if (isDeicticTerminalReference(proposedReference)) return TerminalReplanSupersessionTargetBinding::storedTarget;
    if (proposedReference.trimmed().isEmpty()) return std::nullopt;
    return TerminalReplanSupersessionTargetBinding::spokenReference;
}

}  // namespace qm::IntentAuthority
