#include "Canvas/Browser/Policy/BrowserAutomationResultPolicy.h"

#include <limits>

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

namespace {

bool isHttpsURL(const QUrl& url) {
    return url.isValid() && url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

// Checks 1 to 8 of both navigation contracts: the next navigation after the source committed
// on the source's https origin under an allowing decision, and is what the card shows now.
bool committedOnSourceOrigin(const QString& sourceURL, quint64 sourceGeneration,
                             const BrowserAutomationResultPolicy::CommitObservation& seen) {
    if (sourceGeneration == std::numeric_limits<quint64>::max()) return false;
    const quint64 expected = sourceGeneration + 1;
    if (!seen.finalDestinationPolicyAllowed) return false;
    const QUrl source(sourceURL);
    if (!isHttpsURL(source) || !seen.committedURL) return false;
    const QUrl committed(*seen.committedURL);
    if (!isHttpsURL(committed)) return false;
    if (source.host().toLower() != committed.host().toLower() ||
        BrowserAutomationResultPolicy::normalizedPort(source) !=
            BrowserAutomationResultPolicy::normalizedPort(committed))
        return false;
    return seen.committedGeneration == expected && seen.currentURL == seen.committedURL &&
           seen.currentGeneration == expected;
}

}  // namespace

BrowserAutomationResultContract BrowserAutomationResultPolicy::fieldSubmitNavigation(const QString& sourceURL,
                                                                                     const QString& payload,
                                                                                     quint64 sourceGeneration,
                                                                                     const CommitObservation& seen) {
    if (committedOnSourceOrigin(sourceURL, sourceGeneration, seen)) {
        for (const FormQueryItem& item : formQueryItems(QUrl(*seen.committedURL)))
            if (item.value && *item.value == payload)
                return {kResultSucceeded, true,
                        QStringLiteral("The confirmed field submission settled at a safe same-origin page carrying "
                                       "the exact bound value.")};
    }
    return {kResultUncertain, false,
            QStringLiteral("The field value was verified and submission was requested, but its resulting navigation "
                           "was not proven.")};
}

BrowserAutomationResultContract BrowserAutomationResultPolicy::boundSearchNavigation(const QString& requestedURL,
                                                                                     quint64 sourceGeneration,
                                                                                     const CommitObservation& seen) {
    if (!committedOnSourceOrigin(requestedURL, sourceGeneration, seen))
        return {kResultUncertain, false,
                QStringLiteral("The controlled search was accepted, but its exact destination was not verified.")};
    if (!queryItemsContainAll(formQueryItems(QUrl(*seen.committedURL)), formQueryItems(QUrl(requestedURL))))
        return {kResultUncertain, false, QStringLiteral("The controlled search destination changed its bound query.")};
    if (*seen.committedURL == requestedURL)
        return {kResultSucceeded, true,
                QStringLiteral("The controlled search finished navigating to its exact requested destination.")};
    return {kResultSucceeded, true,
            QStringLiteral("The controlled search settled at a policy-approved same-origin destination with the "
                           "exact bound query.")};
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
