#pragma once

#include <optional>
#include <stop_token>

#include <QCoro/QCoroTask>
#include <QString>

#include "Cognition/Questions/TerminalTaskQuestions.h"

namespace qm {

class CognitionService;

// The state of an agent's input box, read from the tail of its screen. Main thread.
namespace TerminalComposerQuestion {

QCoro::Task<std::optional<ComposerReading>> ask(CognitionService& service, QString apiKey, QString agentName,
                                                QString tail, std::stop_token stop = {});

}  // namespace TerminalComposerQuestion

}  // namespace qm
