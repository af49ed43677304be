#include "Cognition/Questions/ReceiptLanguageQuestion.h"

#include "Cognition/CognitionService.h"
#include "Cognition/Questions/QuestionAsking.h"
#include "Cognition/Questions/SessionQuestions.h"

namespace qm::ReceiptLanguageQuestion {

QCoro::Task<std::optional<ReceiptLanguageDecision>> ask(CognitionService& service, QString apiKey, QString userText,
                                                        std::optional<QString> persistentLanguage,
                                                        std::stop_token stop) {
    const std::optional<QuestionRequest> request = SessionQuestions::receiptLanguage(userText, persistentLanguage);
    if (!request) co_return std::nullopt;
    co_return co_await QuestionAsking::askAndRead(
        service, apiKey, *request, [&](const QJsonObject& answer) { return ReceiptLanguageDecision::parse(answer); },
        stop);
}

}  // namespace qm::ReceiptLanguageQuestion
