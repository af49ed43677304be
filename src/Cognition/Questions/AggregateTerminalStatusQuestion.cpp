#include "Cognition/Questions/AggregateTerminalStatusQuestion.h"

#include "Cognition/CognitionService.h"
#include "Cognition/Questions/QuestionAsking.h"

namespace qm::AggregateTerminalStatusQuestion {

QCoro::Task<std::optional<AggregateTerminalStatusSemanticProposal>> ask(CognitionService& service, QString apiKey,
                                                                        QString utterance, std::stop_token stop) {
    co_return co_await QuestionAsking::askAndRead(
        service, apiKey, TerminalIntentQuestions::aggregateStatus(utterance),
        [&](const QJsonObject& answer) { return TerminalIntentQuestions::readAggregateStatus(answer); }, stop);
}

}  // namespace qm::AggregateTerminalStatusQuestion
