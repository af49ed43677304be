#include "Cognition/Questions/TerminalDelegationProposalQuestion.h"

#include "Cognition/CognitionService.h"
#include "Foundation/Runtime/Logging.h"

QM_DECLARE_LOGGING_CATEGORY(lcCognition)

namespace qm::TerminalDelegationProposalQuestion {

QCoro::Task<std::optional<TerminalDelegationSemanticProposal>> ask(CognitionService& service, QString apiKey,
                                                                   QString utterance,
                                                                   QList<SemanticTerminalDelegationSource> sources,
                                                                   QList<SemanticTerminalDelegationTarget> targets,
                                                                   QList<SemanticTerminalDelegationRetry> retries,
                                                                   std::stop_token stop) {
    const std::optional<QuestionRequest> request =
        TerminalDelegationQuestions::delegation(utterance, sources, targets, retries);
    if (!request) co_return std::nullopt;
    auto asking = service.askTextModel(apiKey, *request, stop);
    const CognitionService::Asked asked = co_await asking;
    if (!asked.answer) co_return std::nullopt;
    const auto proposal = TerminalDelegationQuestions::readDelegation(*asked.answer);
    if (proposal)
        qCInfo(lcCognition, "terminal delegation proposal operation=%s confidence=%s", qPrintable(proposal->operation),
               qPrintable(proposal->confidence));
    co_return proposal;
}

}  // namespace qm::TerminalDelegationProposalQuestion
