#pragma once

#include <optional>
#include <stop_token>

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include "Cognition/Questions/TerminalDelegationQuestions.h"

namespace qm {

class CognitionService;

// Which terminal is to take over a piece of work, and from where, as the model
// read the user's words; a proposal the caller admits. Main thread.
namespace TerminalDelegationProposalQuestion {

QCoro::Task<std::optional<TerminalDelegationSemanticProposal>> ask(CognitionService& service, QString apiKey,
                                                                   QString utterance,
                                                                   QList<SemanticTerminalDelegationSource> sources,
                                                                   QList<SemanticTerminalDelegationTarget> targets,
                                                                   QList<SemanticTerminalDelegationRetry> retries,
                                                                   std::stop_token stop = {});

}  // namespace TerminalDelegationProposalQuestion

}  // namespace qm
