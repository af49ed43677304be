#include "Cognition/Questions/TerminalInstructionBoundaryQuestion.h"

#include "Cognition/CognitionService.h"

namespace qm::TerminalInstructionBoundaryQuestion {

QCoro::Task<std::optional<TerminalInstructionCompletionPolicy::Boundary>> ask(CognitionService& service, QString apiKey,
                                                                              QString utterance, QString terminalTitle,
                                                                              QString agentName,
                                                                              bool locallyBoundImplicitFocus,
                                                                              std::stop_token stop) {
    auto asking = service.askTextModel(
        apiKey,
        TerminalInstructionQuestions::boundaries(utterance, terminalTitle, agentName, locallyBoundImplicitFocus), stop);
    const CognitionService::Asked asked = co_await asking;
    if (!asked.answer) co_return std::nullopt;
    co_return TerminalInstructionQuestions::readBoundaries(*asked.answer);
}

}  // namespace qm::TerminalInstructionBoundaryQuestion
