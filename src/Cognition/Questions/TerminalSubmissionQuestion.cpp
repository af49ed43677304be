#include "Cognition/Questions/TerminalSubmissionQuestion.h"

#include "Cognition/CognitionService.h"
#include "Cognition/Questions/QuestionAsking.h"

namespace qm::TerminalSubmissionQuestion {

QCoro::Task<std::optional<TerminalSubmissionSemanticProposal>> ask(CognitionService& service, QString apiKey,
                                                                   QString utterance, std::stop_token stop) {
    co_return co_await QuestionAsking::askAndRead(
        service, apiKey, TerminalIntentQuestions::submission(utterance),
        [&](const QJsonObject& answer) { return TerminalIntentQuestions::readSubmission(answer); }, stop);
}

}  // namespace qm::TerminalSubmissionQuestion
