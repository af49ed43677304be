#pragma once

#include <optional>

#include <QList>
#include <QString>

#include "DispatchAuthority/Authority/SemanticTerminalDelegationTarget.h"

// Whether the user's final words name exactly one terminal by its exact title, so
// that a direct action can bind it without asking the text model. Pure.
namespace qm::ExactTerminalTitleReferencePolicy {

// The one target whose title the utterance names, as a run of whole words or, for
// a title glued to text of another script (an ASCII title inside Chinese), as a
// token with script-aware boundaries. None when no target or more than one is
// named, or when the utterance has no words; focus and order never break a tie.
std::optional<SemanticTerminalDelegationTarget> uniquelyMentionedTarget(
    const QString& utterance, const QList<SemanticTerminalDelegationTarget>& targets);

}  // namespace qm::ExactTerminalTitleReferencePolicy
