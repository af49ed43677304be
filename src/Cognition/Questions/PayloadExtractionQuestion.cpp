#include "Cognition/Questions/PayloadExtractionQuestion.h"

#include <QPointer>

#include "Cognition/CognitionService.h"
#include "Foundation/Runtime/Logging.h"

QM_DECLARE_LOGGING_CATEGORY(lcCognition)

namespace qm::PayloadExtractionQuestion {

QCoro::Task<std::optional<PayloadExtraction>> ask(CognitionService& service, QString apiKey, QString utterance,
                                                  QString purpose, QStringList targetTerms, bool mediaIdentity,
                                                  std::stop_token stop) {
    QPointer<CognitionService> self(&service);
    const double start = service.uptimeSeconds();
    auto asking = service.askTextModel(
        apiKey, TerminalInstructionQuestions::payload(utterance, purpose, targetTerms, mediaIdentity), stop);
    const CognitionService::Asked asked = co_await asking;
    if (!self || asked.model.isEmpty()) co_return std::nullopt;
    if (!asked.answer) {
        qCInfo(lcCognition, "payload extraction failed (model=%s)", qPrintable(asked.model));
        co_return std::nullopt;
    }
    std::optional<PayloadExtraction> extraction =
        TerminalInstructionQuestions::readPayload(*asked.answer, mediaIdentity);
    if (!extraction) {
        qCInfo(lcCognition, "payload extraction missing media payload (model=%s)", qPrintable(asked.model));
        co_return std::nullopt;
    }
    extraction->latencyMs = qint64((self->uptimeSeconds() - start) * 1000);
    qCInfo(lcCognition, "payload extraction ok latency=%lldms chars=%lld", extraction->latencyMs,
           qint64(extraction->payload.size()));
    co_return extraction;
}

}  // namespace qm::PayloadExtractionQuestion
