#pragma once

#include <optional>
#include <stop_token>

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include "Cognition/Questions/ScreenQuestions.h"

namespace qm {

class CognitionService;

// The independent judge of whether a computer-use goal was reached, over the
// newest observations: on a full model when any carries a screenshot, else on
// the text model. Main thread.
namespace ComputerUseGoalQuestion {

QCoro::Task<std::optional<ComputerUseGoalVerdict>> ask(CognitionService& service, QString apiKey,
                                                       QList<ComputerUseGoalEvidence> evidence, QString originalGoal,
                                                       std::stop_token stop = {});

}  // namespace ComputerUseGoalQuestion

}  // namespace qm
