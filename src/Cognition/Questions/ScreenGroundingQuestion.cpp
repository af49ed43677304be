#include "Cognition/Questions/ScreenGroundingQuestion.h"

#include <QPointer>

#include "Cognition/CognitionService.h"
#include "Foundation/Runtime/Logging.h"

QM_DECLARE_LOGGING_CATEGORY(lcCognition)

namespace qm::ScreenGroundingQuestion {

QCoro::Task<std::optional<ScreenDeliveryGrounding>> ask(CognitionService& service, QString apiKey,
                                                        QByteArray screenJPEG, QString targetApp, QString deliveryGoal,
                                                        std::stop_token stop) {
    QPointer<CognitionService> self(&service);
    const double start = service.uptimeSeconds();
    auto resolving = service.resolveVisionModel(apiKey);
    const std::optional<QString> model = co_await resolving;
    if (!self || !model) co_return std::nullopt;
    CognitionService::Question question =
        CognitionService::questionFor(apiKey, *model, ScreenQuestions::grounding(targetApp, deliveryGoal), stop);
    question.imageJPEG = screenJPEG;
    auto asking = self->generateJSON(question);
    const std::optional<QJsonObject> answer = co_await asking;
    if (!self) co_return std::nullopt;
    std::optional<ScreenDeliveryGrounding> grounding =
        answer ? ScreenQuestions::readGrounding(*answer) : std::optional<ScreenDeliveryGrounding>();
    if (!grounding) {
        qCInfo(lcCognition, "screen grounding verdict unavailable (model=%s)", qPrintable(*model));
        co_return std::nullopt;
    }
    grounding->latencyMs = qint64((self->uptimeSeconds() - start) * 1000);
    grounding->model = *model;
    qCInfo(lcCognition, "screen grounding state=%s latency=%lldms model=%s", qPrintable(grounding->stateRawValue),
           grounding->latencyMs, qPrintable(grounding->model));
    co_return grounding;
}

}  // namespace qm::ScreenGroundingQuestion
