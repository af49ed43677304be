#pragma once

#include <expected>
#include <optional>

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace qm {

// What one element binding looks for: a field to fill, or a control to click.
enum class BrowserElementKind { field, click };

// "field" or "click".
QString rawValue(BrowserElementKind kind);

// A numbered link of a page reading.
struct BrowserPageLink {
    // The link's number on the page.
    qint64 index = 0;
    QString title;
    // Absolute address.
    QString href;
    bool isSearchResult = false;

    bool operator==(const BrowserPageLink&) const = default;
};

// What a page reading found: its numbered links and text, and the page they belong to.
struct BrowserPageReading {
    QString url;
    qint64 generation = 0;
    QList<BrowserPageLink> links;
    QString text;

    bool operator==(const BrowserPageReading&) const = default;
};

// The current page of a card as it stood when bound: later effects check they still act on it.
struct BrowserPageBinding {
    // Absolute address.
    QString url;
    QString title;
    // The card's navigation generation.
    qint64 generation = 0;

    bool operator==(const BrowserPageBinding&) const = default;
};

// One element of an unchanged page, kept by the page under a one-use token.
struct BrowserElementBinding {
    QString url;
    qint64 generation = 0;
    QString token;
    BrowserElementKind kind = BrowserElementKind::field;
    // Lower-case hexadecimal SHA-256 of the element's fingerprint.
    QString fingerprintSHA256;
    QString label;
    QString tag;
    QString inputType;
    QString role;
    QString href;
    bool hasForm = false;
    QString name;
    QString formAction;
    QString formMethod;

    bool operator==(const BrowserElementBinding&) const = default;
};

// The navigation policy's evidence for a destination; a part the policy did not give is absent.
struct BrowserNavigationEvidence {
    std::optional<QString> requestedURL;
    std::optional<QString> normalizedHost;
    std::optional<QStringList> resolvedAddresses;
    std::optional<QString> reason;
    bool allowed = false;
    QString phase;

    bool operator==(const BrowserNavigationEvidence&) const = default;
};

// The check of a numbered link of the last reading against the public-address policy.
struct BrowserLinkValidation {
    // Why the link could not be checked (the reading is stale, the link is gone or invalid).
    std::optional<QString> error;
    // "verified_public_destination" or "blocked_destination" once checked.
    std::optional<QString> status;
    bool verified = false;
    std::optional<qint64> linkNumber;
    std::optional<QString> linkTitle;
    std::optional<BrowserNavigationEvidence> evidence;

    bool operator==(const BrowserLinkValidation&) const = default;
};

// What a browser card's page lets automation ask of it, installed on the card's model with
// its web view. Every call runs on the main thread; the pages it speaks of are outside
// parties, so what it answers binds a target and never authorises an effect.
class BrowserPageAutomation {
public:
    virtual ~BrowserPageAutomation() = default;

    // The current page; with `verifyDestination` only while it is loaded and its host still a
    // public destination. None without an address or when the check fails.
    virtual QCoro::Task<std::optional<BrowserPageBinding>> automationBinding(bool verifyDestination) = 0;
    // Exactly one visible element of the unchanged, verified page for the query; none when
    // the page changed, nothing or several match, or the page's script fails.
    virtual QCoro::Task<std::optional<BrowserElementBinding>> automationBinding(BrowserElementKind kind,
                                                                                QString query) = 0;
    // The numbered link of the last reading and its destination, checked by the policy.
    virtual QCoro::Task<BrowserLinkValidation> validateLinkDestination(qint64 number, QString selectionScope) = 0;
    // Reads the page into numbered links and text; with an address and a generation only
    // while the page is still that one. The error text when it could not.
    virtual QCoro::Task<std::expected<BrowserPageReading, QString>> readPage(std::optional<QString> expectedURL,
                                                                             std::optional<qint64> generation) = 0;
};

}  // namespace qm
