#include "Cognition/Questions/TerminalComposerQuestion.h"

#include <QPointer>

#include "Cognition/CognitionService.h"
#include "Foundation/Runtime/Logging.h"

QM_DECLARE_LOGGING_CATEGORY(lcCognition)

namespace qm::TerminalComposerQuestion {

QCoro::Task<std::optional<ComposerReading>> ask(CognitionService& service, QString apiKey, QString agentName,
                                                QString tail, std::stop_token stop) {
    QPointer<CognitionService> self(&service);
    const double start = service.uptimeSeconds();
    auto asking = service.askTextModel(apiKey, TerminalTaskQuestions::composer(agentName, tail), stop);
    const CognitionService::Asked asked = co_await asking;
    if (!self || !asked.answer) co_return std::nullopt;
    const std::optional<ComposerVerdict> verdict = TerminalTaskQuestions::readComposer(*asked.answer);
    if (!verdict) co_return std::nullopt;
    const ComposerReading reading{*verdict, qint64((self->uptimeSeconds() - start) * 1000)};
    qCInfo(lcCognition, "composer verdict=%s agent=%s latency=%lldms", qPrintable(rawValue(reading.verdict)),
           qPrintable(agentName), reading.latencyMs);
    co_return reading;
}

}  // namespace qm::TerminalComposerQuestion
