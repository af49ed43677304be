#include "Cognition/Questions/VisionVerdictQuestion.h"

#include <QPointer>

#include "Cognition/CognitionService.h"
#include "Foundation/Runtime/Logging.h"

QM_DECLARE_LOGGING_CATEGORY(lcCognition)

namespace qm::VisionVerdictQuestion {

QCoro::Task<std::optional<bool>> ask(CognitionService& service, QString apiKey, QByteArray screenJPEG, QString question,
                                     QString label, std::stop_token stop) {
    QPointer<CognitionService> self(&service);
    auto resolving = service.resolveVisionModel(apiKey);
    const std::optional<QString> model = co_await resolving;
    if (!self || !model) co_return std::nullopt;
    CognitionService::Question asked =
        CognitionService::questionFor(apiKey, *model, ScreenQuestions::booleanVerdict(question), stop);
    asked.imageJPEG = screenJPEG;
    auto asking = self->generateJSON(asked);
    const std::optional<QJsonObject> answer = co_await asking;
    if (!self) co_return std::nullopt;
    const std::optional<bool> verdict = answer ? ScreenQuestions::readBooleanVerdict(*answer) : std::nullopt;
    if (verdict)
        qCInfo(lcCognition, "vision %s verdict=%d", qPrintable(label), *verdict ? 1 : 0);
    else
        qCInfo(lcCognition, "vision %s verdict unavailable (model=%s)", qPrintable(label), qPrintable(*model));
    co_return verdict;
}

QCoro::Task<std::optional<bool>> askFocusedInput(CognitionService& service, QString apiKey, QByteArray screenJPEG,
                                                 QString targetApp, std::stop_token stop) {
    auto asking = ask(service, apiKey, screenJPEG, ScreenQuestions::focusedInputQuestion(targetApp),
                      QStringLiteral("focused-input"), stop);
    co_return co_await asking;
}

}  // namespace qm::VisionVerdictQuestion
