#include "DispatchAuthority/Authority/SemanticNamedAppControlPolicy.h"

#include <algorithm>
#include <array>

#include <QSet>
#include <QStringList>

#include "DispatchAuthority/Authority/KeypadSequencePolicy.h"
#include "DispatchAuthority/Authority/NamedControlSequencePolicy.h"
#include "DispatchAuthority/Authority/SemanticAppDeliveryPolicy.h"
#include "Foundation/Text/UnicodeText.h"

namespace qm::SemanticNamedAppControlPolicy {

namespace {

using Candidate = SemanticNamedAppControlCandidate;
using KeypadSequencePolicy::Verdict;

constexpr qsizetype kMaximumPresses = 16;
// Presses that no keypad reading vouches for stay short.
constexpr qsizetype kMaximumUnverifiedPresses = 8;

constexpr std::array<QStringView, 6> kStepPhrases{u" then ",        u" after that ", u" afterwards ",
                                                  u" followed by ", u" and also ",   u" next "};

// Menus and pop-ups open something else; pressing one in a sequence is never planned blind.
bool opensMenu(const Candidate& control) {
    return control.axRole == u"AXPopUpButton" || control.axRole == u"AXMenuButton" ||
           control.axRole == u"AXMenuBarItem";
}

bool isUnambiguous(const Candidate& control, const QList<Candidate>& candidates) {
    const QString title = UnicodeText::folded(control.title);
    return std::ranges::count_if(candidates, [&](const Candidate& other) {
               return other.axRole == control.axRole && UnicodeText::folded(other.title) == title;
           }) == 1;
}

// Each spoken step names, in order, the control selected for it.
bool clausesAgree(const QString& utterance, const QList<Candidate>& selection, const SemanticAppDeliveryTarget& target,
                  const SemanticNamedAppControlSnapshot& snapshot) {
    const QStringList clauses = NamedControlSequencePolicy::clauses(utterance);
    if (clauses.size() != selection.size()) return false;
    const QSet<QString> appWords = NamedControlSequencePolicy::appWords(target, snapshot.appName);
    for (qsizetype at = 0; at < clauses.size(); ++at) {
        const std::optional<Candidate> matched =
            NamedControlSequencePolicy::match(clauses[at], snapshot.candidates, appWords);
        if (!matched || matched->key != selection[at].key) return false;
    }
    return true;
}

bool verdictAllows(Verdict verdict, qsizetype presses) {
    switch (verdict) {
    case Verdict::contradicted: return false;
    case Verdict::unverifiable: return presses == 1;
    case Verdict::notKeypad: return presses <= kMaximumUnverifiedPresses;
    case Verdict::grounded: return true;
    }
    return false;
}

}  // namespace

bool describesSeveralSteps(const QString& utterance) {
    const QStringList words = UnicodeText::runs(
        utterance.toLower(), [](char32_t scalar) { return scalar == U'\'' || UnicodeText::isLetter(scalar); });
    const QString spaced = u' ' + words.join(u' ') + u' ';
    return std::ranges::any_of(kStepPhrases, [&](QStringView phrase) { return spaced.contains(phrase); });
}

std::optional<SemanticNamedAppControlPlan> bind(const NamedAppControlSemanticProposal& proposal,
                                                const QString& utterance, const SemanticAppDeliveryTarget& target,
                                                const SemanticNamedAppControlSnapshot& snapshot,
                                                TargetReference reference) {
    if (proposal.operation != u"click" || proposal.confidence != u"high") return std::nullopt;
    if (proposal.targetKeys.isEmpty() || proposal.targetKeys.size() > kMaximumPresses) return std::nullopt;
    if (snapshot.processIdentifier != target.processIdentifier) return std::nullopt;
    // The user must have named the application in these very words, or be going on from the
    // calculator's last sum with nothing but one operation on it or a sum of its own.
    if (reference == TargetReference::lastSum) {
        const std::optional<KeypadSequencePolicy::Expression> continued =
            KeypadSequencePolicy::afterSumExpression(utterance);
        if (!continued || !continued->strict || !KeypadSequencePolicy::isCalculatorApplication(target.appId))
            return std::nullopt;
    } else if (SemanticAppDeliveryPolicy::exactlyMentionedTargets(utterance, {target}) != QList{target}) {
        return std::nullopt;
    }
    if (snapshot.candidates.isEmpty()) return std::nullopt;

    QList<Candidate> selection;
    for (const QString& key : proposal.targetKeys) {
        const auto chosen = std::ranges::find(snapshot.candidates, key, &Candidate::key);
        if (chosen == snapshot.candidates.end() || !chosen->enabled) return std::nullopt;
        if (!isUnambiguous(*chosen, snapshot.candidates)) return std::nullopt;
        selection.append(*chosen);
    }

    const bool agrees = clausesAgree(utterance, selection, target, snapshot);
    if (std::ranges::any_of(selection, opensMenu)) return std::nullopt;
    if (selection.size() >= 2) {
        const bool allButtons =
            std::ranges::all_of(selection, [](const Candidate& control) { return control.axRole == u"AXButton"; });
        const bool allPressable = std::ranges::all_of(selection, [](const Candidate& control) {
            return NamedControlSequencePolicy::pressableRoles().contains(control.axRole);
        });
        if (!allButtons && !(agrees && allPressable)) return std::nullopt;
    }

    QStringList titles;
    for (const Candidate& control : selection) titles.append(control.title);
    const Verdict verdict = KeypadSequencePolicy::verdict(titles, utterance);
    if (!verdictAllows(verdict, selection.size())) return std::nullopt;
    if (reference == TargetReference::lastSum && verdict != Verdict::grounded) return std::nullopt;
    // A multi-step request must be matched step by step.
    if (verdict != Verdict::grounded && !agrees && describesSeveralSteps(utterance)) return std::nullopt;
    return SemanticNamedAppControlPlan{target, snapshot, selection};
}

}  // namespace qm::SemanticNamedAppControlPolicy
