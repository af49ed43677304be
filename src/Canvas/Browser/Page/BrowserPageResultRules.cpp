#include "Canvas/Browser/Page/BrowserPageResultRules.h"

#include <algorithm>

#include <QUrl>
#include <QUrlQuery>

#include "Canvas/Browser/Policy/BrowserNavigationPolicy.h"

namespace qm::BrowserPageResultRules {

namespace {

// The default search engine's host, without "www.".
const QString kPageRulesSearchHost = QStringLiteral("google.com");
constexpr qsizetype kPageRulesHrefLimit = 2048;

QString pageRulesBareHost(const QUrl& url) {
    QString host = url.host().toLower();
    if (host.startsWith(u"www.")) host.remove(0, 4);
    return host;
}

}  // namespace

std::optional<QString> canonicalSearchResultHref(const QString& href, const QString& pageURL, bool isSearchResult) {
    if (!isSearchResult) return href;
    const QUrl page(pageURL);
    const QUrl link(href);
    if (!page.isValid() || !link.isValid()) return href;
    if (pageRulesBareHost(page) != kPageRulesSearchHost || pageRulesBareHost(link) != kPageRulesSearchHost) return href;
    if (link.path() != u"/url") return href;

    const QList<std::pair<QString, QString>> items = QUrlQuery(link).queryItems(QUrl::FullyDecoded);
    if (items.isEmpty()) return std::nullopt;
    const auto found = std::find_if(items.begin(), items.end(),
                                    [](const auto& item) { return item.first == u"q" || item.first == u"url"; });
    if (found == items.end() || found->second.isEmpty()) return std::nullopt;
    if (found->second.size() > kPageRulesHrefLimit) return std::nullopt;
    const QUrl target(found->second, QUrl::StrictMode);
    if (!target.isValid() || target.scheme().toLower() != u"https" || target.host().isEmpty()) return std::nullopt;
    if (!target.userName().isEmpty() || !target.password().isEmpty() || target.port() != -1) return std::nullopt;
    const std::optional<BrowserNavigationPolicy::Verdict> offline = BrowserNavigationPolicy::preflight(target);
    if (offline && !offline->allowed) return std::nullopt;
    return target.toString(QUrl::FullyEncoded);
}

bool committedURLCorrespondsToAnchor(const std::optional<QString>& committedURL, const QString& expectedHref) {
    if (!committedURL) return false;
    if (*committedURL == expectedHref) return true;
    const QUrl committed(*committedURL);
    const QUrl expected(expectedHref);
    if (!committed.isValid() || !expected.isValid()) return false;
    if (committed.host().isEmpty() || expected.host().isEmpty()) return false;
    if (committed.scheme().toLower() != expected.scheme().toLower()) return false;
    if (committed.host().toLower() != expected.host().toLower()) return false;
    return committed.port() == expected.port();
}

void apply(const BrowserPageContract& contract, QJsonObject& result) {
    result.insert(QStringLiteral("status"), contract.status);
    result.insert(QStringLiteral("verified"), contract.verified);
    result.insert(QStringLiteral("note"), contract.note);
}

}  // namespace qm::BrowserPageResultRules
