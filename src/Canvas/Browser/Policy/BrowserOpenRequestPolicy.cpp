#include "Canvas/Browser/Policy/BrowserOpenRequestPolicy.h"

#include "Canvas/Browser/Policy/BrowserQueryText.h"

namespace qm {

namespace {

// A destination without a scheme is read as an https address.
QUrl openRequestComponents(const QString& trimmed) {
    const QString text = trimmed.contains(QLatin1Char(':')) ? trimmed : QStringLiteral("https://") + trimmed;
    return QUrl(text, QUrl::StrictMode);
}

bool openRequestHasSpace(const QString& text) {
    for (QChar c : text)
        if (c.isSpace()) return true;
    return false;
}

}  // namespace

QString BrowserOpenRequestPolicy::defaultEngineHost() { return QStringLiteral(QM_SEARCH_ENGINE_DEFAULT_HOST); }
QString BrowserOpenRequestPolicy::secondEngineHost() { return QStringLiteral(QM_SEARCH_ENGINE_SECOND_HOST); }
QString BrowserOpenRequestPolicy::thirdEngineHost() { return QStringLiteral(QM_SEARCH_ENGINE_THIRD_HOST); }

bool BrowserOpenRequestPolicy::needsSearchIntent(const std::optional<QString>& proposedDestination) {
    const QString trimmed = proposedDestination.value_or(QString()).trimmed();
    if (trimmed.isEmpty()) return true;
    if (!trimmed.contains(QLatin1Char(':'))) {
        if (openRequestHasSpace(trimmed) || !trimmed.contains(QLatin1Char('.'))) return true;
    }
    const QUrl url = openRequestComponents(trimmed);
    if (!url.isValid()) return false;
    if (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")) return false;
    if (url.host().isEmpty()) return false;
    const QString host = BrowserQueryText::bareHost(url.host());
    const QString path = url.path();
    if (host == defaultEngineHost() || host == secondEngineHost())
        return path.isEmpty() || path == QLatin1String("/") || path == QLatin1String("/search");
    if (host == thirdEngineHost()) {
        static const QStringList homes{QString(),
                                       QStringLiteral("/"),
                                       QStringLiteral("/html"),
                                       QStringLiteral("/html/"),
                                       QStringLiteral("/lite"),
                                       QStringLiteral("/lite/")};
        return homes.contains(path);
    }
    return false;
}

std::optional<QUrl> BrowserOpenRequestPolicy::searchURL(const QString& query,
                                                        const std::optional<QString>& proposedDestination) {
    if (query.isEmpty() || !needsSearchIntent(proposedDestination)) return std::nullopt;
    const QUrl destination = openRequestComponents(proposedDestination.value_or(QString()).trimmed());
    const QString host = destination.isValid() ? BrowserQueryText::bareHost(destination.host()) : QString();

    QUrl results;
    if (host == secondEngineHost()) {
        results = QUrl(QStringLiteral("https://www.") + secondEngineHost() + QStringLiteral("/search"));
    } else if (host == thirdEngineHost()) {
        const QString path = destination.path(QUrl::FullyEncoded);
        results = QUrl(QStringLiteral("https://") + thirdEngineHost() + (path.isEmpty() ? QStringLiteral("/") : path));
    } else {
        results = QUrl(QStringLiteral("https://www.") + defaultEngineHost() + QStringLiteral("/search"));
    }
    if (!results.isValid()) return std::nullopt;
    const QByteArray encodedQuery = "q=" + BrowserQueryText::encodedComponent(query);
    results.setQuery(QString::fromLatin1(BrowserQueryText::withEncodedPlus(encodedQuery)), QUrl::StrictMode);
    if (!results.isValid()) return std::nullopt;
    return results;
}

QJsonObject BrowserOpenRequestPolicy::unavailableResult() {
    return QJsonObject{
        {QStringLiteral("status"), QStringLiteral("failed")},
        {QStringLiteral("verified"), false},
        {QStringLiteral("effect_committed"), false},
        {QStringLiteral("retryable"), true},
        {QStringLiteral("failure_code"), QStringLiteral("browser_request_intent_unavailable")},
        {QStringLiteral("error"),
         QStringLiteral("The browser request could not be resolved yet. No page was opened or changed. Retry this "
                        "request; do not report the requested search as complete.")},
    };
}

}  // namespace qm
