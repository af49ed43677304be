#pragma once

#include <optional>
#include <stop_token>

#include <QCoro/QCoroTask>
#include <QString>

#include "Cognition/Questions/VisibleControlQuestions.h"

namespace qm {

class CognitionService;

// Which visible controls of another application to press: for a direct request,
// for a step of an active workflow (checked independently when the step has
// consequences), and the fast single step of computer use. Main thread.
namespace VisibleControlProposalQuestion {

QCoro::Task<std::optional<NamedAppControlSemanticProposal>> ask(CognitionService& service, QString apiKey,
                                                                QString utterance, SemanticAppDeliveryTarget target,
                                                                SemanticNamedAppControlSnapshot snapshot,
                                                                std::optional<QString> workflowContext,
                                                                std::optional<QString> appGuidance,
                                                                std::stop_token stop = {});
// Pinned to the text model, within `timeout` seconds.
QCoro::Task<std::optional<NamedAppControlSemanticProposal>> askFastStep(
    CognitionService& service, QString apiKey, QString utterance, SemanticAppDeliveryTarget target,
    SemanticNamedAppControlSnapshot snapshot, QString workflowContext, std::optional<QString> appGuidance,
    double timeout, std::stop_token stop = {});

}  // namespace VisibleControlProposalQuestion

}  // namespace qm
