#pragma once

#include <optional>
#include <stop_token>

#include <QCoro/QCoroTask>
#include <QString>

#include "Cognition/Questions/ReceiptLanguageDecision.h"

namespace qm {

class CognitionService;

// The language a spoken receipt is to be given in, from the user's own text and
// the language kept from before. Main thread.
namespace ReceiptLanguageQuestion {

QCoro::Task<std::optional<ReceiptLanguageDecision>> ask(CognitionService& service, QString apiKey, QString userText,
                                                        std::optional<QString> persistentLanguage,
                                                        std::stop_token stop = {});

}  // namespace ReceiptLanguageQuestion

}  // namespace qm
