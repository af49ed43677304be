#include "Cognition/Questions/BrowserLinkSelectionQuestion.h"

#include "Cognition/CognitionService.h"
#include "Foundation/Runtime/Logging.h"

QM_DECLARE_LOGGING_CATEGORY(lcCognition)

namespace qm::BrowserLinkSelectionQuestion {

QCoro::Task<std::optional<BrowserLinkSelectionSemanticProposal>> ask(CognitionService& service, QString apiKey,
                                                                     QString utterance, std::stop_token stop) {
    auto asking = service.askTextModel(apiKey, SessionQuestions::browserLinkSelection(utterance), stop);
    const CognitionService::Asked asked = co_await asking;
    if (!asked.answer) co_return std::nullopt;
    const auto proposal = SessionQuestions::readBrowserLinkSelection(*asked.answer);
    if (proposal)
        qCInfo(lcCognition, "browser link semantic mode=%s number=%lld scope=%s confidence=%s",
               qPrintable(rawValue(proposal->mode)), proposal->number, qPrintable(rawValue(proposal->scope)),
               qPrintable(proposal->confidence));
    co_return proposal;
}

}  // namespace qm::BrowserLinkSelectionQuestion
