#pragma once

#include <optional>
#include <stop_token>

#include <QCoro/QCoroTask>
#include <QString>

#include "Cognition/Questions/TerminalInstructionQuestions.h"

namespace qm {

class CognitionService;

// Whether an utterance carries a new instruction rather than only correcting or
// confirming the last one. Main thread.
namespace NewInstructionQuestion {

QCoro::Task<std::optional<bool>> ask(CognitionService& service, QString apiKey, QString utterance,
                                     std::stop_token stop = {});

}  // namespace NewInstructionQuestion

}  // namespace qm
