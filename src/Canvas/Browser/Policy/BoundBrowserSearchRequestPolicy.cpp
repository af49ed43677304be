#include "Canvas/Browser/Policy/BoundBrowserSearchRequestPolicy.h"

#include "Canvas/Browser/Policy/BrowserQueryText.h"

namespace qm {

namespace {

constexpr qsizetype kBoundSearchFieldNameLimit = 128;

bool boundSearchFieldNameAllowed(const QString& name) {
    if (name.isEmpty() || name.size() > kBoundSearchFieldNameLimit) return false;
    for (QChar c : name) {
        const char16_t u = c.unicode();
        const bool allowed = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '.' ||
                             u == '_' || u == '-' || u == '[' || u == ']';
        if (!allowed) return false;
    }
    return true;
}

// Implicit and explicit default ports are the same origin.
std::optional<int> boundSearchNormalizedPort(const QUrl& url) {
    if (url.port() != -1) return url.port();
    if (url.scheme() == QLatin1String("http")) return 80;
    if (url.scheme() == QLatin1String("https")) return 443;
    return std::nullopt;
}

bool boundSearchQueryHasName(const QByteArray& encodedQuery, const QString& name) {
    if (encodedQuery.isEmpty()) return false;
    for (const QByteArray& piece : encodedQuery.split('&')) {
        const QByteArray encodedName = piece.left(piece.indexOf('=') < 0 ? piece.size() : piece.indexOf('='));
        const QString decoded =
            BrowserQueryText::percentDecoded(encodedName).value_or(QString::fromLatin1(encodedName));
        if (decoded == name) return true;
    }
    return false;
}

}  // namespace

std::optional<QUrl> BoundBrowserSearchRequestPolicy::requestURL(const QUrl& pageURL, const QString& formAction,
                                                                const QString& formMethod, const QString& fieldName,
                                                                const QString& text) {
    if (formMethod.toLower() != QLatin1String("get")) return std::nullopt;
    if (!boundSearchFieldNameAllowed(fieldName)) return std::nullopt;
    const QUrl relative(formAction);
    if (!relative.isValid() || formAction.isEmpty()) return std::nullopt;
    QUrl action = pageURL.resolved(relative);
    if (!action.isValid()) return std::nullopt;

    const QString scheme = action.scheme();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return std::nullopt;
    if (scheme != pageURL.scheme().toLower()) return std::nullopt;
    if (action.host().toLower() != pageURL.host().toLower()) return std::nullopt;
    if (boundSearchNormalizedPort(action) != boundSearchNormalizedPort(pageURL)) return std::nullopt;
    if (!action.userInfo().isNull()) return std::nullopt;

    const QByteArray existing = action.query(QUrl::FullyEncoded).toLatin1();
    if (boundSearchQueryHasName(existing, fieldName)) return std::nullopt;
    const QByteArray item =
        BrowserQueryText::encodedComponent(fieldName) + '=' + BrowserQueryText::encodedComponent(text);
    const QByteArray query = existing.isEmpty() ? item : existing + '&' + item;
    action.setFragment(QString());
    action.setQuery(QString::fromLatin1(BrowserQueryText::withEncodedPlus(query)), QUrl::StrictMode);
    if (!action.isValid()) return std::nullopt;
    return action;
}

}  // namespace qm
