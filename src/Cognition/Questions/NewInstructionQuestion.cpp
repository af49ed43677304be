#include "Cognition/Questions/NewInstructionQuestion.h"

#include "Cognition/CognitionService.h"
#include "Cognition/Questions/QuestionAsking.h"

namespace qm::NewInstructionQuestion {

QCoro::Task<std::optional<bool>> ask(CognitionService& service, QString apiKey, QString utterance,
                                     std::stop_token stop) {
    co_return co_await QuestionAsking::askAndRead(
        service, apiKey, TerminalInstructionQuestions::carriesNewInstruction(utterance),
        [&](const QJsonObject& answer) { return TerminalInstructionQuestions::readCarriesNewInstruction(answer); },
        stop);
}

}  // namespace qm::NewInstructionQuestion
