#include "Cognition/Questions/ShadowTaskVerdictQuestion.h"

#include <QPointer>

#include "Cognition/CognitionService.h"
#include "Foundation/Runtime/Logging.h"

QM_DECLARE_LOGGING_CATEGORY(lcCognition)

namespace qm::ShadowTaskVerdictQuestion {

QCoro::Task<std::optional<ShadowTaskVerdict>> ask(CognitionService& service, QString apiKey, QString terminalTitle,
                                                  QString agentName, QString promptSummary, QString outputTail,
                                                  QString deterministicState, std::stop_token stop) {
    QPointer<CognitionService> self(&service);
    const double start = service.uptimeSeconds();
    auto asking = service.askTextModel(
        apiKey, TerminalTaskQuestions::shadowVerdict(terminalTitle, agentName, promptSummary, outputTail), stop);
    const CognitionService::Asked asked = co_await asking;
    if (!self) co_return std::nullopt;
    if (asked.model.isEmpty()) {
        qCInfo(lcCognition, "shadow task verdict unavailable: no text model resolved");
        co_return std::nullopt;
    }
    if (!asked.answer) {
        qCInfo(lcCognition, "shadow task verdict failed: no valid JSON (model=%s)", qPrintable(asked.model));
        co_return std::nullopt;
    }
    const auto [state, summary] = TerminalTaskQuestions::readShadowVerdict(*asked.answer);
    ShadowTaskVerdict verdict{.state = state,
                              .summary = summary,
                              .latencyMs = qint64((self->uptimeSeconds() - start) * 1000),
                              .model = asked.model,
                              .agreesWithDeterministic = state == deterministicState};
    qCInfo(lcCognition, "shadow task verdict model=%s llm=%s deterministic=%s agree=%d latency=%lldms",
           qPrintable(verdict.model), qPrintable(verdict.state), qPrintable(deterministicState),
           verdict.agreesWithDeterministic ? 1 : 0, verdict.latencyMs);
    co_return verdict;
}

}  // namespace qm::ShadowTaskVerdictQuestion
