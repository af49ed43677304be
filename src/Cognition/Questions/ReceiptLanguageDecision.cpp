#include "Cognition/Questions/ReceiptLanguageDecision.h"

#include "Cognition/Questions/QuestionRequest.h"

namespace qm {

const QStringList& ReceiptLanguageDecision::languages() {
    static const QStringList codes = {QStringLiteral("en"), QStringLiteral("ur"), QStringLiteral("hi"),
                                      QStringLiteral("ar"), QStringLiteral("es"), QStringLiteral("fr"),
                                      QStringLiteral("de"), QStringLiteral("it"), QStringLiteral("pt"),
                                      QStringLiteral("zh"), QStringLiteral("ja"), QStringLiteral("ko")};
    return codes;
}

std::optional<ReceiptLanguageDecision> ReceiptLanguageDecision::parse(const QJsonObject& answer) {
    const auto response = QuestionAnswer::string(answer, QStringLiteral("response_language"));
    const auto persistent = QuestionAnswer::string(answer, QStringLiteral("persistent_language"));
    if (!response || !persistent) return std::nullopt;
    const bool responseKnown = languages().contains(*response) || *response == u"other";
    const bool persistentKnown = languages().contains(*persistent) || *persistent == u"other" ||
                                 *persistent == u"unchanged" || *persistent == u"clear";
    if (!responseKnown || !persistentKnown) return std::nullopt;
    return ReceiptLanguageDecision{*response, *persistent};
}

}  // namespace qm
