#pragma once

#include <optional>
#include <stop_token>

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include "Cognition/Questions/NamedAppDeliveryQuestion.h"

namespace qm {

class CognitionService;

// Who is to fulfil a request that may concern a running application, and how:
// none only when nothing was asked (no candidates, no text model); otherwise an
// admitted proposal or the none proposal. Main thread.
namespace NamedAppDeliveryProposalQuestion {

QCoro::Task<std::optional<AppDeliverySemanticProposal>> ask(CognitionService& service, QString apiKey,
                                                            QString utterance, QList<SemanticAppDeliveryTarget> targets,
                                                            bool allowImplicitCurrentTarget,
                                                            std::optional<QString> activeWorkflowGoal,
                                                            std::stop_token stop = {});

}  // namespace NamedAppDeliveryProposalQuestion

}  // namespace qm
