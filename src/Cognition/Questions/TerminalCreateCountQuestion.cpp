#include "Cognition/Questions/TerminalCreateCountQuestion.h"

#include "Cognition/CognitionService.h"
#include "Cognition/Questions/QuestionAsking.h"

namespace qm::TerminalCreateCountQuestion {

QCoro::Task<std::optional<qint64>> ask(CognitionService& service, QString apiKey, QString utterance,
                                       qint64 providerCallCount, std::stop_token stop) {
    const std::optional<QuestionRequest> request = TerminalIntentQuestions::createCount(utterance, providerCallCount);
    if (!request) co_return std::nullopt;
    co_return co_await QuestionAsking::askAndRead(
        service, apiKey, *request,
        [&](const QJsonObject& answer) { return TerminalIntentQuestions::readCreateCount(answer, providerCallCount); },
        stop);
}

}  // namespace qm::TerminalCreateCountQuestion
