#include "DispatchAuthority/Authority/ComputerUseNoEditorRecoveryPolicy.h"

#include <algorithm>

#include "Foundation/Text/UnicodeText.h"

namespace qm::ComputerUseNoEditorRecoveryPolicy {

namespace {

using Candidate = SemanticNamedAppControlCandidate;

// Here and for clicks, an empty key names no control, not even one listed without a key.
std::optional<Action> boundSearch(const QStringList& keys, const SemanticNamedAppControlSnapshot& controls) {
    if (keys.size() != 1 || keys.first().isEmpty()) return std::nullopt;
    QList<Candidate> fields;
    for (const Candidate& candidate : controls.candidates)
        if (candidate.enabled && candidate.isSearchField) fields.append(candidate);
    const auto chosen = std::ranges::find(fields, keys.first(), &Candidate::key);
    if (chosen == fields.end()) return std::nullopt;
    // Two fields that read alike could be each other: typing into the wrong one is a search elsewhere.
    const auto alike = std::ranges::count_if(
        fields, [&](const Candidate& field) { return field.title == chosen->title && field.axRole == chosen->axRole; });
    if (alike != 1) return std::nullopt;
    return Search{chosen->index, controls.snapshotToken};
}

// A control the user could not tell from another by its role and title, enabled or not,
// is ambiguous.
bool isUnambiguous(const Candidate& chosen, const QList<Candidate>& candidates) {
    const QString title = UnicodeText::folded(chosen.title);
    const auto alike = std::ranges::count_if(candidates, [&](const Candidate& candidate) {
        return candidate.axRole == chosen.axRole && UnicodeText::folded(candidate.title) == title;
    });
    return alike == 1;
}

// Menus, pop-ups and radio groups change what the next press finds, so a sequence
// presses plain buttons only.
bool isPlainButton(const Candidate& candidate) {
    const QString role = candidate.axRole.toLower();
    return role.contains(u"button") && !role.contains(u"menubutton") && !role.contains(u"popupbutton") &&
           !role.contains(u"radiobutton");
}

std::optional<Action> boundClick(const QStringList& keys, const SemanticNamedAppControlSnapshot& controls) {
    if (keys.isEmpty() || keys.size() > maximumClicks) return std::nullopt;
    QList<Candidate> chosen;
    // Keys are not de-duplicated: a repeated key presses its control again.
    for (const QString& key : keys) {
        const auto named = [&](const Candidate& candidate) { return candidate.enabled && candidate.key == key; };
        if (key.isEmpty() || std::ranges::count_if(controls.candidates, named) != 1) return std::nullopt;
        const Candidate& candidate = *std::ranges::find_if(controls.candidates, named);
        if (!isUnambiguous(candidate, controls.candidates)) return std::nullopt;
        chosen.append(candidate);
    }
    if (chosen.size() > 1 && !std::ranges::all_of(chosen, isPlainButton)) return std::nullopt;
    Click click{{}, controls.snapshotToken};
    for (const Candidate& candidate : chosen) click.indices.append(candidate.index);
    return click;
}

}  // namespace

std::optional<Action> bind(const NamedAppControlSemanticProposal& proposal, const ComputerUseNoEditorSnapshot& snapshot,
                           bool currentSnapshotMatches) {
    if (!currentSnapshotMatches || proposal.confidence != u"high") return std::nullopt;
    const SemanticNamedAppControlSnapshot& controls = snapshot.controls;
    // Two unset process identifiers are equal too, and prove nothing about whose window it is.
    if (snapshot.target.processIdentifier <= 0 || controls.processIdentifier != snapshot.target.processIdentifier)
        return std::nullopt;
    if (snapshot.taskToken.isEmpty() || controls.snapshotToken.isEmpty()) return std::nullopt;
    if (proposal.operation == u"finish") {
        if (!proposal.targetKeys.isEmpty()) return std::nullopt;
        return Finish{snapshot.taskToken};
    }
    if (proposal.operation == u"search") return boundSearch(proposal.targetKeys, controls);
    if (proposal.operation == u"click") return boundClick(proposal.targetKeys, controls);
    return std::nullopt;
}

}  // namespace qm::ComputerUseNoEditorRecoveryPolicy
