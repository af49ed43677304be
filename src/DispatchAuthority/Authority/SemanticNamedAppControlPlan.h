#pragma once

#include <QList>
#include <QString>

#include "DispatchAuthority/Authority/SemanticAppDeliveryTarget.h"
#include "DispatchAuthority/Authority/SemanticNamedAppControlSnapshot.h"

namespace qm {

// A bound press of controls in a named application.
struct SemanticNamedAppControlPlan {
    SemanticAppDeliveryTarget target;
    SemanticNamedAppControlSnapshot snapshot;
    // Press order.
    QList<SemanticNamedAppControlCandidate> candidates;

    // 64 lower-case hex digits identifying the effect; the one-use snapshot
    // token enters it, so the same presses on a new observation differ.
    QString signature() const;

    friend bool operator==(const SemanticNamedAppControlPlan&, const SemanticNamedAppControlPlan&) = default;
};

}  // namespace qm
