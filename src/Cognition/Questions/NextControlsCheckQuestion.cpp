#include "Cognition/Questions/NextControlsCheckQuestion.h"

#include <QPointer>

#include "Cognition/CognitionService.h"

namespace qm::NextControlsCheckQuestion {

QCoro::Task<std::optional<bool>> ask(CognitionService& service, QString apiKey, QString originalGoal,
                                     QList<SemanticNamedAppControlCandidate> selectedControls, QString currentState,
                                     std::stop_token stop) {
    CognitionService* owner = &service;
    auto walking = service.withAvailableFullModel<bool>(
        apiKey, 12.0, true,
        [owner, apiKey, originalGoal, selectedControls, currentState, stop](QString model, double remaining) {
            return askOn(*owner, apiKey, originalGoal, selectedControls, currentState, model, remaining, stop);
        },
        stop);
    co_return co_await walking;
}

QCoro::Task<std::optional<bool>> askOn(CognitionService& service, QString apiKey, QString originalGoal,
                                       QList<SemanticNamedAppControlCandidate> selectedControls, QString currentState,
                                       QString model, double timeout, std::stop_token stop) {
    QPointer<CognitionService> self(&service);
    const std::optional<QuestionRequest> request =
        VisibleControlQuestions::check(originalGoal, selectedControls, currentState);
    if (!request || !(timeout > 0) || stop.stop_requested()) co_return std::nullopt;
    CognitionService::Question question = CognitionService::questionFor(apiKey, model, *request, stop);
    question.timeout = timeout;
    question.pinnedModel = true;
    auto asking = service.generateJSON(question);
    const std::optional<QJsonObject> answer = co_await asking;
    if (!self || !answer || stop.stop_requested()) co_return std::nullopt;
    co_return VisibleControlQuestions::readCheck(*answer);
}

}  // namespace qm::NextControlsCheckQuestion
