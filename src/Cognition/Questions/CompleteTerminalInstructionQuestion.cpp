#include "Cognition/Questions/CompleteTerminalInstructionQuestion.h"

#include "Cognition/CognitionService.h"

namespace qm::CompleteTerminalInstructionQuestion {

QCoro::Task<std::optional<bool>> ask(CognitionService& service, QString apiKey, QString utterance, QString candidate,
                                     QString terminalTitle, QString agentName, std::stop_token stop) {
    auto asking = service.askTextModel(
        apiKey, TerminalInstructionQuestions::verification(utterance, candidate, terminalTitle, agentName), stop);
    const CognitionService::Asked asked = co_await asking;
    if (!asked.answer) co_return std::nullopt;
    co_return TerminalInstructionQuestions::readVerification(*asked.answer);
}

}  // namespace qm::CompleteTerminalInstructionQuestion
