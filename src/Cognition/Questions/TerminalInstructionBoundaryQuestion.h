#pragma once

#include <optional>
#include <stop_token>

#include <QCoro/QCoroTask>
#include <QString>

#include "Cognition/Questions/TerminalInstructionQuestions.h"

namespace qm {

class CognitionService;

// Where the instruction for an agent starts and ends inside the user's words.
// Main thread.
namespace TerminalInstructionBoundaryQuestion {

QCoro::Task<std::optional<TerminalInstructionCompletionPolicy::Boundary>> ask(CognitionService& service, QString apiKey,
                                                                              QString utterance, QString terminalTitle,
                                                                              QString agentName,
                                                                              bool locallyBoundImplicitFocus,
                                                                              std::stop_token stop = {});

}  // namespace TerminalInstructionBoundaryQuestion

}  // namespace qm
