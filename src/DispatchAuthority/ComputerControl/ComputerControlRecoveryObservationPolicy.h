#pragma once

#include <QJsonObject>

// Whether a result keeps a computer-use workflow going, and how a fresh observation
// taken after an effect that did not run is reported. Pure.
namespace qm::ComputerControlRecoveryObservationPolicy {

bool isContinuingObservation(const QJsonObject& result);

// A succeeded observation becomes a failed, recoverable result that keeps its controls,
// so the model picks an exact control from it at once; any other result is unchanged.
QJsonObject afterUnexecutedEffect(QJsonObject observation);

}  // namespace qm::ComputerControlRecoveryObservationPolicy
