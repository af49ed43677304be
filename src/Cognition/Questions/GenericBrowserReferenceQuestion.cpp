#include "Cognition/Questions/GenericBrowserReferenceQuestion.h"

#include "Cognition/CognitionService.h"
#include "Cognition/Questions/QuestionAsking.h"

namespace qm::GenericBrowserReferenceQuestion {

QCoro::Task<std::optional<GenericBrowserReferenceSemanticProposal>> ask(CognitionService& service, QString apiKey,
                                                                        QString utterance, std::stop_token stop) {
    co_return co_await QuestionAsking::askAndRead(
        service, apiKey, SessionQuestions::genericBrowserReference(utterance),
        [&](const QJsonObject& answer) { return SessionQuestions::readGenericBrowserReference(answer); }, stop);
}

}  // namespace qm::GenericBrowserReferenceQuestion
