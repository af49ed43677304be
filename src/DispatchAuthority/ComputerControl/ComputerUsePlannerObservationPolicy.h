#pragma once

#include <QJsonObject>
#include <QStringList>

// The compact copy of an observation that the fast planner model sees: a fixed set of
// keys and bounded element and context lines, whatever the observation holds.
namespace qm::ComputerUsePlannerObservationPolicy {

// The plain keys kept, in order.
const QStringList& keptKeys();

QJsonObject compact(const QJsonObject& observation);

}  // namespace qm::ComputerUsePlannerObservationPolicy
