#pragma once

#include <optional>

#include <QList>
#include <QString>
#include <QUrl>

#include "Canvas/Browser/Policy/BrowserAutomationResultContract.h"

namespace qm {

// Turns what the browser card read back after an action into a verdict the voice model may
// rely on. Pure: reads no page, network, clock or state.
class BrowserAutomationResultPolicy {
public:
    // One piece of a query as a submitted form encodes it; the value is absent without "=".
    struct FormQueryItem {
        QString name;
        std::optional<QString> value;

        bool operator==(const FormQueryItem&) const = default;
    };

    // What the card showed at one look while a submission or bound search settled.
    struct CommitObservation {
        std::optional<QString> committedURL;
        std::optional<quint64> committedGeneration;
        std::optional<QString> currentURL;
        quint64 currentGeneration = 0;
        // The last destination decision allowed the page.
        bool finalDestinationPolicyAllowed = false;
    };

    // The href to number for a link read from a page: unchanged, the unwrapped destination of
    // a default-engine search redirect, or none when such a redirect cannot be unwrapped safely.
    static std::optional<QString> canonicalSearchResultHref(const QString& href, const QString& pageURL,
                                                            bool isSearchResult);
    // Whether the page a click committed lies on the clicked anchor's origin (scheme, host and
    // explicit port; paths, queries and fragments are not compared).
    static bool committedURLCorrespondsToAnchor(const std::optional<QString>& committedURL,
                                                const QString& expectedHref);
    // The URL's query read as a form encodes it: "+" is a space, pieces in order, duplicates kept.
    static QList<FormQueryItem> formQueryItems(const QUrl& url);

    static BrowserAutomationResultContract directWebSearch(const QString& query,
                                                           const std::optional<QString>& currentURL,
                                                           const std::optional<QString>& visibleQuery,
                                                           bool navigationVerified, bool sameNavigation);
    static BrowserAutomationResultContract media(const QString& action, bool postconditionVerified);
    // A verified field value's submission is proven when exactly the next navigation after the
    // source generation committed on the source's https origin, is still shown, was allowed,
    // and carries the value as some query item's value.
    static BrowserAutomationResultContract fieldSubmitNavigation(const QString& sourceURL, const QString& payload,
                                                                 quint64 sourceGeneration,
                                                                 const CommitObservation& seen);
    // A bound search is proven when exactly the next navigation committed on the requested
    // address's https origin, is still shown, was allowed, and keeps every requested query item.
    static BrowserAutomationResultContract boundSearchNavigation(const QString& requestedURL, quint64 sourceGeneration,
                                                                 const CommitObservation& seen);

    // Rules shared by the navigation contracts of bound searches and field submissions.
    // The explicit port, else 443 for https; none otherwise (no default for http here).
    static std::optional<int> normalizedPort(const QUrl& url);
    // An item is contained when `items` has one of equal name and equal value (an absent
    // value equals only an absent value).
    static bool queryItemsContain(const QList<FormQueryItem>& items, const FormQueryItem& item);
    static bool queryItemsContainAll(const QList<FormQueryItem>& items, const QList<FormQueryItem>& required);

    BrowserAutomationResultPolicy() = delete;
};

}  // namespace qm
