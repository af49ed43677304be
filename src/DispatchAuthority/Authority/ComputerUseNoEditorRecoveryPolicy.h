#pragma once

#include <optional>
#include <variant>

#include <QList>
#include <QString>

#include "DispatchAuthority/Authority/NamedAppControlSemanticProposal.h"
#include "DispatchAuthority/Authority/SemanticAppDeliveryTarget.h"
#include "DispatchAuthority/Authority/SemanticNamedAppControlSnapshot.h"

namespace qm {

// What the owned computer-use task saw when its latest observation offered no editor
// for the text to deliver.
struct ComputerUseNoEditorSnapshot {
    // The application of the owned task.
    SemanticAppDeliveryTarget target;
    // The visible controls of its window, under the driver's snapshot token.
    SemanticNamedAppControlSnapshot controls;
    // The driver's token of the running task.
    QString taskToken;
    // The observation's visible text (at most 6000 characters) for the cognition
    // service's question; the binder does not read it.
    QString visibleContext;

    friend bool operator==(const ComputerUseNoEditorSnapshot&, const ComputerUseNoEditorSnapshot&) = default;
};

// Binds the cognition service's recovery proposal for a task without an editor to one
// step on the observed controls: press visible controls, type a search into the one
// search field, or finish the task. Refuses rather than guesses. Pure; any thread.
namespace ComputerUseNoEditorRecoveryPolicy {

// Press these controls in this order; each index is a candidate's `index`.
struct Click {
    QList<qint64> indices;
    QString snapshotToken;

    friend bool operator==(const Click&, const Click&) = default;
};

// Finish the computer-use task the token names.
struct Finish {
    QString taskToken;

    friend bool operator==(const Finish&, const Finish&) = default;
};

// Type the search text into this search field.
struct Search {
    qint64 index = 0;
    QString snapshotToken;

    friend bool operator==(const Search&, const Search&) = default;
};

using Action = std::variant<Click, Finish, Search>;

// Presses in one click step at most.
inline constexpr qsizetype maximumClicks = 8;

// None unless `currentSnapshotMatches` (the driver still holds this snapshot as the
// task's current observation), the proposal is "high", the controls belong to the task's
// process and every named control is enabled and unambiguous.
std::optional<Action> bind(const NamedAppControlSemanticProposal& proposal, const ComputerUseNoEditorSnapshot& snapshot,
                           bool currentSnapshotMatches);

}  // namespace ComputerUseNoEditorRecoveryPolicy

}  // namespace qm
