#pragma once

#include <optional>
#include <stop_token>

#include <QCoro/QCoroTask>
#include <QString>

#include "Cognition/Questions/TerminalInstructionQuestions.h"

namespace qm {

class CognitionService;

// Whether a candidate instruction is the whole of what the user asked the agent.
// Main thread.
namespace CompleteTerminalInstructionQuestion {

QCoro::Task<std::optional<bool>> ask(CognitionService& service, QString apiKey, QString utterance, QString candidate,
                                     QString terminalTitle, QString agentName, std::stop_token stop = {});

}  // namespace CompleteTerminalInstructionQuestion

}  // namespace qm
