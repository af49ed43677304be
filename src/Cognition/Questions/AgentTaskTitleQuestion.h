#pragma once

#include <optional>
#include <stop_token>

#include <QCoro/QCoroTask>
#include <QString>

#include "Cognition/Questions/TerminalTaskQuestions.h"

namespace qm {

class CognitionService;

// A short card title for an agent's task, from what the user asked it or from
// what its screen shows; none leaves the current title. Main thread.
namespace AgentTaskTitleQuestion {

QCoro::Task<std::optional<QString>> ask(CognitionService& service, QString apiKey, QString agentName,
                                        QString currentTitle, QString userRequest, std::stop_token stop = {});
QCoro::Task<std::optional<QString>> askFromScreen(CognitionService& service, QString apiKey, QString agentName,
                                                  QString currentTitle, QString screenTail, std::stop_token stop = {});

}  // namespace AgentTaskTitleQuestion

}  // namespace qm
