#pragma once

#include <optional>
#include <stop_token>

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include "Cognition/Questions/ScreenQuestions.h"

namespace qm {

class CognitionService;

// Yes-or-no questions about one screenshot, asked of the vision model. Main thread.
namespace VisionVerdictQuestion {

// `question` is the whole prompt; `label` names it in the log.
QCoro::Task<std::optional<bool>> ask(CognitionService& service, QString apiKey, QByteArray screenJPEG, QString question,
                                     QString label, std::stop_token stop = {});
// Whether the target application's text input has the focus.
QCoro::Task<std::optional<bool>> askFocusedInput(CognitionService& service, QString apiKey, QByteArray screenJPEG,
                                                 QString targetApp, std::stop_token stop = {});

}  // namespace VisionVerdictQuestion

}  // namespace qm
