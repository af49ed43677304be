#pragma once

#include <optional>
#include <stop_token>

#include <QCoro/QCoroTask>
#include <QString>

#include "Cognition/Questions/TerminalIntentQuestions.h"

namespace qm {

class CognitionService;

// Whether the user asks for a status overview of all agents, as the model read
// it; a proposal the caller admits. Main thread.
namespace AggregateTerminalStatusQuestion {

QCoro::Task<std::optional<AggregateTerminalStatusSemanticProposal>> ask(CognitionService& service, QString apiKey,
                                                                        QString utterance, std::stop_token stop = {});

}  // namespace AggregateTerminalStatusQuestion

}  // namespace qm
