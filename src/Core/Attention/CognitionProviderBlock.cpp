#include "Core/Attention/CognitionProviderBlock.h"

namespace qm {

QString rawValue(CognitionProviderBlock::Kind kind) {
    using Kind = CognitionProviderBlock::Kind;
    switch (kind) {
    case Kind::dailyRequests: return QStringLiteral("dailyRequests");
    case Kind::dailyTokens: return QStringLiteral("dailyTokens");
    case Kind::requestRate: return QStringLiteral("requestRate");
    case Kind::tokenRate: return QStringLiteral("tokenRate");
    case Kind::zeroQuota: return QStringLiteral("zeroQuota");
    case Kind::unspecified: return QStringLiteral("unspecified");
    }
    return {};
}

QString CognitionProviderBlock::userMessage(const QLocale& locale, const QTimeZone& zone) const {
    const QDateTime local = retryAt.toTimeZone(zone);
    // Qt has no medium date style; the short one keeps the locale's order.
    const QString when = locale.toString(local.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
                         locale.toString(local.time(), QLocale::ShortFormat);
    switch (kind) {
    case Kind::dailyRequests:
    case Kind::dailyTokens: {
        QString text = QStringLiteral("Gemini's daily");
        if (freeTier) text += QStringLiteral(" free-tier");
        text += kind == Kind::dailyTokens ? QStringLiteral(" token limit") : QStringLiteral(" request limit");
        if (limit) text += QStringLiteral(" (") + QString::number(*limit) + QLatin1Char(')');
        return text + QStringLiteral(" was reached for ") + model + QStringLiteral(". Try after ") + when +
               QStringLiteral(", or check this project's billing and quota in Google AI Studio.");
    }
    case Kind::zeroQuota:
        return QStringLiteral("Google reports zero available quota for ") + model +
               QStringLiteral(
                   ". Check this project's model access and billing in Google AI Studio. Automatic "
                   "requests are paused until ") +
               when + QLatin1Char('.');
    case Kind::requestRate:
    case Kind::tokenRate:
    case Kind::unspecified: break;
    }
    return QStringLiteral("Google temporarily limited requests to ") + model + QStringLiteral(". Try after ") + when +
           QStringLiteral(". Check this project's quota in Google AI Studio if it continues.");
}

}  // namespace qm
