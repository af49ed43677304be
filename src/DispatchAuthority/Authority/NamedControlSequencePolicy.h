#pragma once

#include <functional>
#include <optional>

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include "DispatchAuthority/Authority/NamedAppControlSemanticProposal.h"
#include "DispatchAuthority/Authority/SemanticAppDeliveryTarget.h"
#include "DispatchAuthority/Authority/SemanticNamedAppControlSnapshot.h"

// Turns a spoken press-controls command ("press Bold and then Italic",
// "select Inbox; click Archive") into an ordered list of another application's
// visible controls, without asking a model. Every refusal is an empty result:
// a sequence is proposed whole or not at all. Pure; any thread.
namespace qm::NamedControlSequencePolicy {

// Words that carry no meaning in a command: verbs, articles, "button" ...
const QSet<QString>& fillerWords();
// The roles a sequence may press: "AXButton" and "AXMenuItem".
const QSet<QString>& pressableRoles();

// Folded by case, diacritics and width, lower-cased, split at every character
// that is neither a letter nor a number. Order and repeats stay.
QStringList words(const QString& text);
// The spoken steps, in order, split at "then", "after that", "; " and the like.
QStringList clauses(const QString& text);
// Whether the first clause holds a command verb ("press", "turn", "toggle" ...).
bool looksLikeControlCommand(const QString& text);
// The words of the target's names and of the observed application's name.
QSet<QString> appWords(const SemanticAppDeliveryTarget& target, const QString& appName);
// The one enabled, pressable candidate whose title says exactly what the clause
// says; none when nothing or several match equally well.
std::optional<SemanticNamedAppControlCandidate> match(const QString& clause,
                                                      const QList<SemanticNamedAppControlCandidate>& candidates,
                                                      const QSet<QString>& appWords);

// Whether pressing a control with this title is consequential.
using ConsequenceTest = std::function<bool(const QString& title)>;

// A "click" proposal at "high" with one key per clause (1 to 8); none when a
// clause matches nothing or matches a consequential control.
std::optional<NamedAppControlSemanticProposal> compiledProposal(const QString& utterance,
                                                                const SemanticAppDeliveryTarget& target,
                                                                const SemanticNamedAppControlSnapshot& snapshot,
                                                                const ConsequenceTest& isConsequential);

}  // namespace qm::NamedControlSequencePolicy
