#include "Cognition/Questions/ComputerUseGoalQuestion.h"

#include <QPointer>

#include "Cognition/CognitionService.h"

namespace qm::ComputerUseGoalQuestion {

namespace {

QCoro::Task<std::optional<ComputerUseGoalVerdict>> judgeGoal(CognitionService& service, QString apiKey,
                                                             QList<ComputerUseGoalEvidence> evidence,
                                                             QString originalGoal, QString model, double timeout,
                                                             std::stop_token stop) {
    QPointer<CognitionService> self(&service);
    CognitionService::Question question =
        CognitionService::questionFor(apiKey, model, ScreenQuestions::goal(evidence, originalGoal), stop);
    question.imageJPEGs = ScreenQuestions::goalImages(evidence);
    question.timeout = timeout;
    // Only the image judgement runs under the full-model runner, pinned to its model.
    question.pinnedModel = question.isImageCall();
    auto asking = service.generateJSON(question);
    const std::optional<QJsonObject> answer = co_await asking;
    if (!self || !answer) co_return std::nullopt;
    co_return ScreenQuestions::readGoal(*answer);
}

}  // namespace

QCoro::Task<std::optional<ComputerUseGoalVerdict>> ask(CognitionService& service, QString apiKey,
                                                       QList<ComputerUseGoalEvidence> evidence, QString originalGoal,
                                                       std::stop_token stop) {
    QPointer<CognitionService> self(&service);
    if (evidence.isEmpty()) co_return std::nullopt;
    bool anyScreenshot = false;
    for (const ComputerUseGoalEvidence& observation : ScreenQuestions::keptEvidence(evidence))
        anyScreenshot = anyScreenshot || observation.screenshotJPEG.has_value();
    if (anyScreenshot) {
        CognitionService* owner = &service;
        auto walking = service.withAvailableFullModel<ComputerUseGoalVerdict>(
            apiKey, 12.0, true,
            [owner, apiKey, evidence, originalGoal, stop](QString model, double remaining) {
                return judgeGoal(*owner, apiKey, evidence, originalGoal, model, remaining, stop);
            },
            stop);
        co_return co_await walking;
    }
    auto resolving = service.resolveTextModel(apiKey);
    const std::optional<QString> model = co_await resolving;
    if (!self || !model) co_return std::nullopt;
    auto judging = judgeGoal(*self, apiKey, evidence, originalGoal, *model, 12.0, stop);
    co_return co_await judging;
}

}  // namespace qm::ComputerUseGoalQuestion
