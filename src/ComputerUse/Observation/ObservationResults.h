#pragma once

#include <optional>

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include "ComputerUse/Runtime/ComputerUseDriverError.h"

// The result shapes of a computer-control step that did not succeed, in the words the
// voice model gets: whether anything may have happened, whether it may retry on its own,
// and what to observe next. Each is completed by the outcome judge except the windowless
// surface, which says so itself. Pure; any thread.
namespace qm {

// Whether the failed step may have changed something before it stopped.
enum class PartialChanges : bool { none, possible };
// Whether an earlier effect of the same call had already been sent.
enum class EarlierEffect : bool { none, sent };

}  // namespace qm

namespace qm::ObservationResults {

// `cancelled`: the call's effect token or task was cancelled meanwhile.
QJsonObject failureResult(const ComputerUseDriverError& error, PartialChanges partialChanges,
                          EarlierEffect earlierEffect, bool cancelled = false);
QJsonObject permissionResult();
QJsonObject staleControlResult();
QJsonObject staleTaskResult();
// Whether a failed observation may pass once the app's daemon session is restarted.
bool observationMayRecoverAfterRestart(const ComputerUseDriverError& error);

QJsonObject appNotRunningResult(const std::optional<QString>& requestedName);
QJsonObject ambiguousTargetResult(const QString& requestedName, const QStringList& names);
QJsonObject targetDeniedResult(const QString& denial);
QJsonObject screenRecordingMissingResult();

// "attempt" in the observation log: the error's first words before any "(".
QString failureCaseName(const ComputerUseDriverError& error);

}  // namespace qm::ObservationResults
