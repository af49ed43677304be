#pragma once

#include <optional>

#include <QString>

#include "DispatchAuthority/Authority/NamedAppControlSemanticProposal.h"
#include "DispatchAuthority/Authority/SemanticAppDeliveryTarget.h"
#include "DispatchAuthority/Authority/SemanticNamedAppControlPlan.h"
#include "DispatchAuthority/Authority/SemanticNamedAppControlSnapshot.h"

// Decides whether a proposed press of visible controls in a named application
// may run: the user named the application in these words, every control is
// visible, enabled and unambiguous, sequences press plain controls and agree
// with what the words say step by step, and keypad presses do not contradict
// the spoken arithmetic. None means "press nothing". Pure; any thread.
namespace qm::SemanticNamedAppControlPolicy {

// How the words reach the application: by its name, or as one operation going on from the
// sum the user's own last request pressed on that calculator ("add 5").
enum class TargetReference { named, lastSum };

std::optional<SemanticNamedAppControlPlan> bind(const NamedAppControlSemanticProposal& proposal,
                                                const QString& utterance, const SemanticAppDeliveryTarget& target,
                                                const SemanticNamedAppControlSnapshot& snapshot,
                                                TargetReference reference = TargetReference::named);

// Whether the words speak of several steps ("then", "after that", "next" ...).
bool describesSeveralSteps(const QString& utterance);

}  // namespace qm::SemanticNamedAppControlPolicy
