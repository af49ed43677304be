#pragma once

#include <optional>
#include <stop_token>

#include <QCoro/QCoroTask>
#include <QString>

#include "Cognition/Questions/SessionQuestions.h"

namespace qm {

class CognitionService;

// Which link of a browser page the user picks, as the model read it; a proposal
// the caller admits. Main thread.
namespace BrowserLinkSelectionQuestion {

QCoro::Task<std::optional<BrowserLinkSelectionSemanticProposal>> ask(CognitionService& service, QString apiKey,
                                                                     QString utterance, std::stop_token stop = {});

}  // namespace BrowserLinkSelectionQuestion

}  // namespace qm
