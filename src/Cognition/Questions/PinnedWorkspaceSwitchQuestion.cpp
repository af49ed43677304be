#include "Cognition/Questions/PinnedWorkspaceSwitchQuestion.h"

#include "Cognition/CognitionService.h"
#include "Cognition/Questions/QuestionAsking.h"

namespace qm::PinnedWorkspaceSwitchQuestion {

QCoro::Task<std::optional<PinnedWorkspaceSwitchSemanticProposal>> ask(CognitionService& service, QString apiKey,
                                                                      QString utterance, QString workspaceName,
                                                                      std::stop_token stop) {
    co_return co_await QuestionAsking::askAndRead(
        service, apiKey, SessionQuestions::pinnedWorkspaceSwitch(utterance, workspaceName),
        [&](const QJsonObject& answer) { return SessionQuestions::readPinnedWorkspaceSwitch(answer); }, stop);
}

}  // namespace qm::PinnedWorkspaceSwitchQuestion
