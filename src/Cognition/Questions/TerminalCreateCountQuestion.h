#pragma once

#include <optional>
#include <stop_token>

#include <QCoro/QCoroTask>
#include <QString>

#include "Cognition/Questions/TerminalIntentQuestions.h"

namespace qm {

class CognitionService;

// How many terminals the user asks to open, from 1 to the model's own call count;
// none asks nothing for a count of 1 or less. Main thread.
namespace TerminalCreateCountQuestion {

QCoro::Task<std::optional<qint64>> ask(CognitionService& service, QString apiKey, QString utterance,
                                       qint64 providerCallCount, std::stop_token stop = {});

}  // namespace TerminalCreateCountQuestion

}  // namespace qm
