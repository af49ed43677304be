#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <QVariant>

#include "Canvas/Store/BrowserPageAutomation.h"

namespace qm {

// A browser card's model as the canvas store uses it: its identifier, the address to
// save and the media flag fixed at creation. Shared by every copy of its card. The
// web view comes with the browser subsystem; until then no page is loaded. Main
// thread only.
class BrowserNodeModel {
public:
    BrowserNodeModel(const std::optional<QUrl>& initialURL, bool defersInitialNavigation,
                     bool supportsAutomatedMediaPlayback);

    const QUuid id = QUuid::createUuid();
    const bool supportsAutomatedMediaPlayback;
    const bool defersInitialNavigation;

    // The page's address, else the typed address text; may be empty.
    const QString& currentURLString() const { return m_currentURLString; }
    void setCurrentURLString(const QString& text) { m_currentURLString = text; }

    // Runs a script in the card's page without waiting for its result; installed
    // with the web view, none until then.
    std::function<void(const QString& script)> javaScriptRunner;
    // Evaluates a script in the main frame inside the card's isolated automation world
    // and hands its result to `done` once (an invalid value when it failed); installed
    // with the web view, none until then.
    std::function<void(const QString& script, std::function<void(const QVariant& result)> done)> automationEvaluator;

    // The title of the page the card shows; "Browser" until a page gives its own.
    const QString& pageTitle() const { return m_pageTitle; }
    void setPageTitle(const QString& title) { m_pageTitle = title; }

    // --- Automation of the card's page. Without an installed automation nothing binds and
    // nothing is read.
    using PageLink = BrowserPageLink;
    void setAutomation(std::shared_ptr<BrowserPageAutomation> automation) { m_automation = std::move(automation); }
    QCoro::Task<std::optional<BrowserPageBinding>> automationBinding(bool verifyDestination);
    QCoro::Task<std::optional<BrowserElementBinding>> automationBinding(BrowserElementKind kind, QString query);
    QCoro::Task<BrowserLinkValidation> validateLinkDestination(qint64 number, QString selectionScope);
    // Reads the page and, when it could, keeps the reading as the card's last one.
    QCoro::Task<std::expected<BrowserPageReading, QString>> readPage(std::optional<QString> expectedURL,
                                                                     std::optional<qint64> generation);
    // The numbered link of the last reading: with "search_result" the number counts only
    // search-result links, from 1 in reading order; otherwise it is the link's own index.
    // None below 1 or without a reading.
    std::optional<PageLink> pageLink(qint64 number, const QString& selectionScope) const;
    const std::optional<BrowserPageReading>& lastPageReading() const { return m_lastReading; }
    void setLastPageReading(std::optional<BrowserPageReading> reading) { m_lastReading = std::move(reading); }

    // Retires the model when its card is removed: playback stops for good.
    void teardown() { m_isTornDown = true; }
    bool isTornDown() const { return m_isTornDown; }

private:
    QString m_currentURLString;
    QString m_pageTitle = QStringLiteral("Browser");
    std::shared_ptr<BrowserPageAutomation> m_automation;
    std::optional<BrowserPageReading> m_lastReading;
    bool m_isTornDown = false;
};

}  // namespace qm
