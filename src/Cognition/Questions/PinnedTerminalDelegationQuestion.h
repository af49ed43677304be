#pragma once

#include <optional>
#include <stop_token>

#include <QCoro/QCoroTask>
#include <QString>

#include "Cognition/Questions/TerminalDelegationQuestions.h"

namespace qm {

class CognitionService;

// Whether the user's words hand work to the one named, pinned terminal. Main thread.
namespace PinnedTerminalDelegationQuestion {

QCoro::Task<PinnedTerminalDelegationDecision> ask(CognitionService& service, QString apiKey, QString utterance,
                                                  SemanticTerminalDelegationTarget target, std::stop_token stop = {});

}  // namespace PinnedTerminalDelegationQuestion

}  // namespace qm
