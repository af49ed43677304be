#pragma once

#include <optional>
#include <stop_token>

#include <QCoro/QCoroTask>
#include <QString>

#include "Cognition/Questions/TerminalIntentQuestions.h"

namespace qm {

class CognitionService;

// Whether the user asks for the status of the one pinned agent, as the model read
// it; a proposal the caller admits. Main thread.
namespace NamedTerminalStatusQuestion {

QCoro::Task<std::optional<NamedTerminalStatusSemanticProposal>> ask(CognitionService& service, QString apiKey,
                                                                    QString utterance, QString terminalTitle,
                                                                    std::stop_token stop = {});

}  // namespace NamedTerminalStatusQuestion

}  // namespace qm
