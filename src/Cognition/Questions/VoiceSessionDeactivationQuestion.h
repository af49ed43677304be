#pragma once

#include <optional>
#include <stop_token>

#include <QCoro/QCoroTask>
#include <QString>

#include "Cognition/Questions/SessionQuestions.h"

namespace qm {

class CognitionService;

// Whether the user asks to end or pause the voice session, as the model read it;
// a proposal the caller admits. Main thread.
namespace VoiceSessionDeactivationQuestion {

QCoro::Task<std::optional<VoiceSessionDeactivationSemanticProposal>> ask(CognitionService& service, QString apiKey,
                                                                         QString utterance, std::stop_token stop = {});

}  // namespace VoiceSessionDeactivationQuestion

}  // namespace qm
