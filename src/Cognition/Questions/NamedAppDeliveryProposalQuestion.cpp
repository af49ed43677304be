#include "Cognition/Questions/NamedAppDeliveryProposalQuestion.h"

#include "Cognition/CognitionService.h"
#include "Foundation/Runtime/Logging.h"

QM_DECLARE_LOGGING_CATEGORY(lcCognition)

namespace qm::NamedAppDeliveryProposalQuestion {

QCoro::Task<std::optional<AppDeliverySemanticProposal>> ask(CognitionService& service, QString apiKey,
                                                            QString utterance, QList<SemanticAppDeliveryTarget> targets,
                                                            bool allowImplicitCurrentTarget,
                                                            std::optional<QString> activeWorkflowGoal,
                                                            std::stop_token stop) {
    if (targets.isEmpty()) co_return std::nullopt;
    const NamedAppDeliveryQuestion::Input input{utterance, targets, allowImplicitCurrentTarget, activeWorkflowGoal};
    auto asking = service.askTextModel(apiKey, NamedAppDeliveryQuestion::request(input), stop);
    const CognitionService::Asked asked = co_await asking;
    if (asked.model.isEmpty()) co_return std::nullopt;
    const NamedAppDeliveryQuestion::Admission admission = NamedAppDeliveryQuestion::admit(input, asked.answer);
    qCInfo(lcCognition, "named-app intent json=%d surface=%s proposed=%s admitted=%s target_matched=%d",
           admission.json ? 1 : 0, qPrintable(admission.surface), qPrintable(admission.proposed),
           qPrintable(admission.result.operation), admission.targetMatched ? 1 : 0);
    co_return admission.result;
}

}  // namespace qm::NamedAppDeliveryProposalQuestion
