#pragma once

#include <optional>
#include <stop_token>

#include <QCoro/QCoroTask>
#include <QString>

#include "Cognition/Questions/SessionQuestions.h"

namespace qm {

class CognitionService;

// Whether the user asks to switch to the one pinned workspace, as the model read
// it; a proposal the caller admits. Main thread.
namespace PinnedWorkspaceSwitchQuestion {

QCoro::Task<std::optional<PinnedWorkspaceSwitchSemanticProposal>> ask(CognitionService& service, QString apiKey,
                                                                      QString utterance, QString workspaceName,
                                                                      std::stop_token stop = {});

}  // namespace PinnedWorkspaceSwitchQuestion

}  // namespace qm
