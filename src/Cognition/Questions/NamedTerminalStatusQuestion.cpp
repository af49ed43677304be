#include "Cognition/Questions/NamedTerminalStatusQuestion.h"

#include "Cognition/CognitionService.h"
#include "Cognition/Questions/QuestionAsking.h"

namespace qm::NamedTerminalStatusQuestion {

QCoro::Task<std::optional<NamedTerminalStatusSemanticProposal>> ask(CognitionService& service, QString apiKey,
                                                                    QString utterance, QString terminalTitle,
                                                                    std::stop_token stop) {
    co_return co_await QuestionAsking::askAndRead(
        service, apiKey, TerminalIntentQuestions::namedStatus(utterance, terminalTitle),
        [&](const QJsonObject& answer) { return TerminalIntentQuestions::readNamedStatus(answer); }, stop);
}

}  // namespace qm::NamedTerminalStatusQuestion
