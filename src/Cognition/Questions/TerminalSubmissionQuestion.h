#pragma once

#include <optional>
#include <stop_token>

#include <QCoro/QCoroTask>
#include <QString>

#include "Cognition/Questions/TerminalIntentQuestions.h"

namespace qm {

class CognitionService;

// Whether a terminal request should start the agent or only draft, as the model
// read it; a proposal the caller admits. Main thread.
namespace TerminalSubmissionQuestion {

QCoro::Task<std::optional<TerminalSubmissionSemanticProposal>> ask(CognitionService& service, QString apiKey,
                                                                   QString utterance, std::stop_token stop = {});

}  // namespace TerminalSubmissionQuestion

}  // namespace qm
