#pragma once

#include <optional>
#include <stop_token>

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include "Cognition/Questions/VisibleControlQuestions.h"

namespace qm {

class CognitionService;

// The independent check that the controls chosen for a computer-use step are a
// valid next step toward the user's goal. True: confirmed; false: rejected;
// none: no verdict. Main thread.
namespace NextControlsCheckQuestion {

// On an available full model, within 12 s.
QCoro::Task<std::optional<bool>> ask(CognitionService& service, QString apiKey, QString originalGoal,
                                     QList<SemanticNamedAppControlCandidate> selectedControls, QString currentState,
                                     std::stop_token stop = {});
// Pinned to `model`, within `timeout` seconds.
QCoro::Task<std::optional<bool>> askOn(CognitionService& service, QString apiKey, QString originalGoal,
                                       QList<SemanticNamedAppControlCandidate> selectedControls, QString currentState,
                                       QString model, double timeout, std::stop_token stop);

}  // namespace NextControlsCheckQuestion

}  // namespace qm
