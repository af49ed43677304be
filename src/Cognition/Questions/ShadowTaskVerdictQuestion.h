#pragma once

#include <optional>
#include <stop_token>

#include <QCoro/QCoroTask>
#include <QString>

#include "Cognition/Questions/TerminalTaskQuestions.h"

namespace qm {

class CognitionService;

// The model's second opinion on how a finished agent task ended, beside the
// deterministic state; logged, never acted on. Main thread.
namespace ShadowTaskVerdictQuestion {

QCoro::Task<std::optional<ShadowTaskVerdict>> ask(CognitionService& service, QString apiKey, QString terminalTitle,
                                                  QString agentName, QString promptSummary, QString outputTail,
                                                  QString deterministicState, std::stop_token stop = {});

}  // namespace ShadowTaskVerdictQuestion

}  // namespace qm
