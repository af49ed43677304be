#include "Cognition/Questions/VoiceSessionDeactivationQuestion.h"

#include "Cognition/CognitionService.h"
#include "Foundation/Runtime/Logging.h"

QM_DECLARE_LOGGING_CATEGORY(lcCognition)

namespace qm::VoiceSessionDeactivationQuestion {

QCoro::Task<std::optional<VoiceSessionDeactivationSemanticProposal>> ask(CognitionService& service, QString apiKey,
                                                                         QString utterance, std::stop_token stop) {
    auto asking = service.askTextModel(apiKey, SessionQuestions::voiceSessionDeactivation(utterance), stop);
    const CognitionService::Asked asked = co_await asking;
    if (!asked.answer) co_return std::nullopt;
    const auto proposal = SessionQuestions::readVoiceSessionDeactivation(*asked.answer);
    if (proposal)
        qCInfo(lcCognition, "voice deactivation semantic mode=%s confidence=%s", qPrintable(rawValue(proposal->mode)),
               qPrintable(proposal->confidence));
    co_return proposal;
}

}  // namespace qm::VoiceSessionDeactivationQuestion
