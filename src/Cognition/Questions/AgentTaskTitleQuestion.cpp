#include "Cognition/Questions/AgentTaskTitleQuestion.h"

#include "Cognition/CognitionService.h"
#include "Cognition/Questions/QuestionAsking.h"

namespace qm::AgentTaskTitleQuestion {

QCoro::Task<std::optional<QString>> ask(CognitionService& service, QString apiKey, QString agentName,
                                        QString currentTitle, QString userRequest, std::stop_token stop) {
    co_return co_await QuestionAsking::askAndRead(
        service, apiKey, TerminalTaskQuestions::title(agentName, currentTitle, userRequest),
        [&](const QJsonObject& answer) { return TerminalTaskQuestions::readTitle(answer); }, stop);
}

QCoro::Task<std::optional<QString>> askFromScreen(CognitionService& service, QString apiKey, QString agentName,
                                                  QString currentTitle, QString screenTail, std::stop_token stop) {
    auto asking =
        service.askTextModel(apiKey, TerminalTaskQuestions::titleFromScreen(agentName, currentTitle, screenTail), stop);
    const CognitionService::Asked asked = co_await asking;
    if (!asked.answer) co_return std::nullopt;
    co_return TerminalTaskQuestions::readTitle(*asked.answer);
}

}  // namespace qm::AgentTaskTitleQuestion
