#include "Cognition/Questions/PinnedTerminalDelegationQuestion.h"

#include "Cognition/CognitionService.h"
#include "Foundation/Runtime/Logging.h"

QM_DECLARE_LOGGING_CATEGORY(lcCognition)

namespace qm::PinnedTerminalDelegationQuestion {

QCoro::Task<PinnedTerminalDelegationDecision> ask(CognitionService& service, QString apiKey, QString utterance,
                                                  SemanticTerminalDelegationTarget target, std::stop_token stop) {
    auto asking = service.askTextModel(apiKey, TerminalDelegationQuestions::pinned(utterance, target), stop);
    const CognitionService::Asked asked = co_await asking;
    if (asked.model.isEmpty()) co_return PinnedTerminalDelegationDecision{};
    if (!asked.answer) {
        qCInfo(lcCognition, "pinned terminal delegation unavailable: no semantic response");
        co_return PinnedTerminalDelegationDecision{};
    }
    const TerminalDelegationQuestions::PinnedReading reading =
        TerminalDelegationQuestions::readPinned(asked.answer, target);
    qCInfo(lcCognition, "pinned terminal delegation delivery=%d operation=%s confidence=%s", reading.isDelivery ? 1 : 0,
           qPrintable(reading.operation), qPrintable(reading.confidence));
    co_return reading.decision;
}

}  // namespace qm::PinnedTerminalDelegationQuestion
