#include "Canvas/Browser/Policy/BrowserAutomationResultPolicy.h"

#include "Canvas/Browser/Policy/BrowserNavigationPolicy.h"
#include "Canvas/Browser/Policy/BrowserOpenRequestPolicy.h"
#include "Canvas/Browser/Policy/BrowserQueryText.h"

namespace qm {

namespace {

constexpr qsizetype kResultRedirectTargetLimit = 2048;

const QString kResultSucceeded = QStringLiteral("succeeded");
const QString kResultUncertain = QStringLiteral("uncertain");

// The first "q" or "url" piece of a redirect's query, percent-decoded as written ("+" kept).
std::optional<QString> resultRedirectTarget(const QUrl& href) {
    if (!href.hasQuery()) return std::nullopt;
    for (const QByteArray& piece : href.query(QUrl::FullyEncoded).toLatin1().split('&')) {
        const qsizetype equals = piece.indexOf('=');
        const QByteArray encodedName = equals < 0 ? piece : piece.left(equals);
        const QString name = BrowserQueryText::percentDecoded(encodedName).value_or(QString::fromLatin1(encodedName));
        if (name != QLatin1String("q") && name != QLatin1String("url")) continue;
        if (equals < 0) return std::nullopt;
        return BrowserQueryText::percentDecoded(QByteArrayView(piece).sliced(equals + 1));
    }
    return std::nullopt;
}

std::optional<QString> resultFormDecoded(QByteArray encoded) {
    return BrowserQueryText::percentDecoded(encoded.replace('+', QByteArrayLiteral("%20")));
}

}  // namespace

std::optional<QString> BrowserAutomationResultPolicy::canonicalSearchResultHref(const QString& href,
                                                                                const QString& pageURL,
                                                                                bool isSearchResult) {
    if (!isSearchResult) return href;
    const QUrl page(pageURL);
    const QUrl link(href);
    if (!page.isValid() || !link.isValid() || pageURL.isEmpty() || href.isEmpty()) return href;
    const QString engine = BrowserOpenRequestPolicy::defaultEngineHost();
    if (BrowserQueryText::bareHost(page.host()) != engine || BrowserQueryText::bareHost(link.host()) != engine)
        return href;
    if (link.path() != QLatin1String("/url")) return href;

    // A redirect that cannot be proven safe is dropped rather than numbered.
    const std::optional<QString> value = resultRedirectTarget(link);
    if (!value || value->size() > kResultRedirectTargetLimit) return std::nullopt;
    const QUrl target(*value, QUrl::StrictMode);
    if (!target.isValid() || target.scheme() != QLatin1String("https") || target.host().isEmpty() ||
        !target.userInfo().isNull() || target.port() != -1)
        return std::nullopt;
    const std::optional<BrowserNavigationPolicy::Verdict> offline = BrowserNavigationPolicy::preflight(target);
    if (offline && !offline->allowed) return std::nullopt;
    return target.toString(QUrl::FullyEncoded);
}

bool BrowserAutomationResultPolicy::committedURLCorrespondsToAnchor(const std::optional<QString>& committedURL,
                                                                    const QString& expectedHref) {
    if (!committedURL) return false;
    if (*committedURL == expectedHref) return true;
    const QUrl committed(*committedURL);
    const QUrl expected(expectedHref);
    if (!committed.isValid() || !expected.isValid()) return false;
    if (committed.host().isEmpty() || expected.host().isEmpty()) return false;
    return committed.scheme() == expected.scheme() && committed.host().toLower() == expected.host().toLower() &&
           committed.port() == expected.port();
}

QList<BrowserAutomationResultPolicy::FormQueryItem> BrowserAutomationResultPolicy::formQueryItems(const QUrl& url) {
    QList<FormQueryItem> items;
    if (!url.isValid() || !url.hasQuery()) return items;
    for (const QByteArray& piece : url.query(QUrl::FullyEncoded).toLatin1().split('&')) {
        const qsizetype equals = piece.indexOf('=');
        const std::optional<QString> name = resultFormDecoded(equals < 0 ? piece : piece.left(equals));
        if (!name) continue;
        std::optional<QString> value;
        if (equals >= 0) value = resultFormDecoded(piece.sliced(equals + 1));
        items.append(FormQueryItem{*name, value});
    }
    return items;
}

BrowserAutomationResultContract BrowserAutomationResultPolicy::directWebSearch(
    const QString& query, const std::optional<QString>& currentURL, const std::optional<QString>& visibleQuery,
    bool navigationVerified, bool sameNavigation) {
    QStringList values;
    if (currentURL) {
        const QUrl current(*currentURL);
        if (current.isValid()) {
            for (const FormQueryItem& item : formQueryItems(current))
                if (item.name == QLatin1String("q") && item.value) values.append(*item.value);
        }
    }
    const bool proven = navigationVerified && sameNavigation && !query.isEmpty() && values.size() == 1 &&
                        values.first() == query && visibleQuery && *visibleQuery == query;
    if (proven)
        return {kResultSucceeded, true,
                QStringLiteral("The requested search page and its exact visible query were read back.")};
    return {kResultUncertain, false,
            QStringLiteral("The browser opened, but the requested search was not verified. Continue from its current "
                           "page; do not report the search as complete.")};
}

BrowserAutomationResultContract BrowserAutomationResultPolicy::media(const QString& action,
                                                                     bool postconditionVerified) {
    static const QStringList verifiable{QStringLiteral("pause"),   QStringLiteral("play"), QStringLiteral("resume"),
                                        QStringLiteral("restart"), QStringLiteral("mute"), QStringLiteral("unmute")};
    if (postconditionVerified && verifiable.contains(action.toLower()))
        return {kResultSucceeded, true,
                QStringLiteral("The requested media state was read back from every affected element.")};
    return {
        kResultUncertain, false,
        QStringLiteral("The media command was dispatched, but the requested playback postcondition was not verified.")};
}

std::optional<int> BrowserAutomationResultPolicy::normalizedPort(const QUrl& url) {
    if (url.port() != -1) return url.port();
    if (url.scheme() == QLatin1String("https")) return 443;
    return std::nullopt;
}

bool BrowserAutomationResultPolicy::queryItemsContain(const QList<FormQueryItem>& items, const FormQueryItem& item) {
    return items.contains(item);
}

bool BrowserAutomationResultPolicy::queryItemsContainAll(const QList<FormQueryItem>& items,
                                                         const QList<FormQueryItem>& required) {
    for (const FormQueryItem& item : required)
        if (!queryItemsContain(items, item)) return false;
    return true;
}

}  // namespace qm
