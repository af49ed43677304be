#pragma once

#include <optional>
#include <stop_token>

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include "Cognition/Questions/TerminalInstructionQuestions.h"

namespace qm {

class CognitionService;

// The exact text to deliver, taken from the user's words for a stated purpose.
// Main thread.
namespace PayloadExtractionQuestion {

QCoro::Task<std::optional<PayloadExtraction>> ask(CognitionService& service, QString apiKey, QString utterance,
                                                  QString purpose, QStringList targetTerms, bool mediaIdentity,
                                                  std::stop_token stop = {});

}  // namespace PayloadExtractionQuestion

}  // namespace qm
