#include "Canvas/Store/BrowserNodeModel.h"

namespace qm {

namespace {

const QString kSearchResultScope = QStringLiteral("search_result");

}  // namespace

BrowserNodeModel::BrowserNodeModel(const std::optional<QUrl>& initialURL, bool defersNavigation,
                                   bool supportsMediaPlayback)
    : supportsAutomatedMediaPlayback(supportsMediaPlayback), defersInitialNavigation(defersNavigation) {
    if (initialURL && initialURL->isValid()) m_currentURLString = initialURL->toString(QUrl::FullyEncoded);
}

// Each call holds the automation it started with: a card removed meanwhile does not pull it away.
QCoro::Task<std::optional<BrowserPageBinding>> BrowserNodeModel::automationBinding(bool verifyDestination) {
    const std::shared_ptr<BrowserPageAutomation> automation = m_automation;
    if (!automation) co_return std::nullopt;
    co_return co_await automation->automationBinding(verifyDestination);
}

QCoro::Task<std::optional<BrowserElementBinding>> BrowserNodeModel::automationBinding(BrowserElementKind kind,
                                                                                      QString query) {
    const std::shared_ptr<BrowserPageAutomation> automation = m_automation;
    if (!automation) co_return std::nullopt;
    co_return co_await automation->automationBinding(kind, std::move(query));
}

QCoro::Task<BrowserLinkValidation> BrowserNodeModel::validateLinkDestination(qint64 number, QString selectionScope) {
    const std::shared_ptr<BrowserPageAutomation> automation = m_automation;
    if (!automation) co_return BrowserLinkValidation{};
    co_return co_await automation->validateLinkDestination(number, std::move(selectionScope));
}

QCoro::Task<std::expected<BrowserPageReading, QString>> BrowserNodeModel::readPage(std::optional<QString> expectedURL,
                                                                                   std::optional<qint64> generation) {
    // Half a binding checks nothing: the page is read against both or neither.
    if (expectedURL.has_value() != generation.has_value())
        co_return std::unexpected(QStringLiteral("The browser read binding was incomplete."));
    const std::shared_ptr<BrowserPageAutomation> automation = m_automation;
    if (!automation) co_return std::unexpected(QStringLiteral("The browser page is not loaded."));
    std::expected<BrowserPageReading, QString> reading =
        co_await automation->readPage(std::move(expectedURL), generation);
    if (reading) m_lastReading = *reading;
    co_return reading;
}

std::optional<BrowserNodeModel::PageLink> BrowserNodeModel::pageLink(qint64 number,
                                                                     const QString& selectionScope) const {
    if (number < 1 || !m_lastReading) return std::nullopt;
    const bool searchResults = selectionScope == kSearchResultScope;
    qint64 counted = 0;
    for (const PageLink& link : m_lastReading->links) {
        if (searchResults) {
            if (link.isSearchResult && ++counted == number) return link;
        } else if (link.index == number) {
            return link;
        }
    }
    return std::nullopt;
}

}  // namespace qm
