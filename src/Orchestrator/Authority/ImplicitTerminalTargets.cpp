#include "Orchestrator/Authority/ImplicitTerminalTargets.h"

#include <algorithm>
#include <initializer_list>

#include <QJsonObject>
#include <QJsonValue>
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

}  // namespace implicitTargets
}  // namespace

bool terminalPromptSelectionIsOutermost(const QUuid& selectedID, const QString& userIntent,
                                        const std::optional<QString>& evidenceIntent, const Candidates& candidates) {
    if (!implicitTargets::candidateWithID(candidates, selectedID)) return false;
    const QStringList words = normalizedWords(userIntent);
    const QStringList evidence = evidenceIntent ? normalizedWords(*evidenceIntent) : words;
    std::optional<qsizetype> outermost;
    std::optional<qsizetype> selected;
    for (const TerminalSessionReferenceCandidate& candidate : candidates) {
        for (const implicitTargets::Reference& reference : implicitTargets::references(candidate)) {
            const QList<qsizetype> offsets =
                terminalReferenceSlotOffsetsInWords(reference.words, words, evidence, reference.allowsOneEdit);
            if (offsets.isEmpty()) continue;
            const qsizetype first = offsets.front();
            outermost = std::min(outermost.value_or(first), first);
            if (candidate.id == selectedID) selected = std::min(selected.value_or(first), first);
        }
    }
    if (!outermost) return true;
    return selected && *selected == *outermost;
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
