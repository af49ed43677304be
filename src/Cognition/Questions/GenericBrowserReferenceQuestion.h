#pragma once

#include <optional>
#include <stop_token>

#include <QCoro/QCoroTask>
#include <QString>

#include "Cognition/Questions/SessionQuestions.h"

namespace qm {

class CognitionService;

// Whether an utterance refers to a browser without naming one, as the model read
// it; a proposal the caller admits. Main thread.
namespace GenericBrowserReferenceQuestion {

QCoro::Task<std::optional<GenericBrowserReferenceSemanticProposal>> ask(CognitionService& service, QString apiKey,
                                                                        QString utterance, std::stop_token stop = {});

}  // namespace GenericBrowserReferenceQuestion

}  // namespace qm
