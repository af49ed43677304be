#pragma once

#include <optional>
#include <stop_token>

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include "Cognition/Questions/ScreenQuestions.h"

namespace qm {

class CognitionService;

// Where a failed text delivery stands on screen, as the vision model sees one
// screenshot. Main thread.
namespace ScreenGroundingQuestion {

QCoro::Task<std::optional<ScreenDeliveryGrounding>> ask(CognitionService& service, QString apiKey,
                                                        QByteArray screenJPEG, QString targetApp, QString deliveryGoal,
                                                        std::stop_token stop = {});

}  // namespace ScreenGroundingQuestion

}  // namespace qm
