#include "Canvas/Browser/Card/BrowserNodeModel.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

#include "Canvas/Browser/Engine/BrowserEngine.h"

namespace qm {

namespace {

const QString kSearchResultScope = QStringLiteral("search_result");

std::unique_ptr<BrowserEngine> engineFromFactory(bool supportsAutomatedMediaPlayback) {
    const BrowserEngine::Factory& factory = BrowserEngine::installedFactory();
    if (!factory) return nullptr;
    return factory(BrowserEngineOptions{.supportsAutomatedMediaPlayback = supportsAutomatedMediaPlayback});
}

}  // namespace

BrowserNodeModel::BrowserNodeModel(const std::optional<QUrl>& initialURL, bool defersNavigation,
                                   bool supportsMediaPlayback)
    : BrowserNodeModel(engineFromFactory(supportsMediaPlayback), initialURL, defersNavigation, supportsMediaPlayback) {}

BrowserNodeModel::BrowserNodeModel(std::unique_ptr<BrowserEngine> engine, const std::optional<QUrl>& initialURL,
                                   bool defersNavigation, bool supportsMediaPlayback)
    : supportsAutomatedMediaPlayback(supportsMediaPlayback),
      defersInitialNavigation(defersNavigation),
      m_engine(std::move(engine)) {
    if (initialURL && initialURL->isValid()) m_addressText = initialURL->toString(QUrl::FullyEncoded);
}

BrowserNodeModel::~BrowserNodeModel() = default;

QString BrowserNodeModel::currentURLString() const {
    if (m_engine && !m_engine->url().isEmpty()) return m_engine->url().toString(QUrl::FullyEncoded);
    return m_addressText;
}

void BrowserNodeModel::setAddressText(const QString& text) {
    if (m_addressText == text) return;
    m_addressText = text;
    Q_EMIT changed();
}

bool BrowserNodeModel::isLoading() const { return m_engine && m_engine->isLoading(); }
bool BrowserNodeModel::canGoBack() const { return m_engine && m_engine->canGoBack(); }
bool BrowserNodeModel::canGoForward() const { return m_engine && m_engine->canGoForward(); }

QString BrowserNodeModel::jsonString(const QString& text) {
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    // "[" + literal + "]"
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

void BrowserNodeModel::runPageScript(const QString& script) {
    if (javaScriptRunner) {
        javaScriptRunner(script);
        return;
    }
    if (m_engine) m_engine->runJavaScript(script, BrowserEngine::pageWorld, {});
}

void BrowserNodeModel::evaluateInAutomationWorld(const QString& script,
                                                 std::function<void(const QVariant& result)> done) {
    if (automationEvaluator) {
        automationEvaluator(script, std::move(done));
        return;
    }
    if (!m_engine) {
        if (done) done(QVariant());
        return;
    }
    m_engine->runJavaScript(script, BrowserEngine::automationWorld,
                            [done = std::move(done)](const QVariant& result, bool ok) {
                                if (done) done(ok ? result : QVariant());
                            });
}

// Until the card's navigation is built: a new independent intent, rolled back when nothing started.
bool BrowserNodeModel::performIndependentNavigation(const std::optional<QString>&, const std::function<bool()>& start) {
    const BrowserNavigationState before = m_navigation;
    beginNavigationIntent(ProgrammaticNavigationIntentOwner::independent());
    const quint64 epoch = m_navigation.navigationIntentEpoch;
    if (start()) return true;
    if (m_navigation.navigationIntentEpoch == epoch) {
        m_navigation.navigationIntentEpoch = before.navigationIntentEpoch;
        m_navigation.navigationIntentOwner = before.navigationIntentOwner;
    }
    return false;
}

quint64 BrowserNodeModel::beginNavigationIntent(const ProgrammaticNavigationIntentOwner& owner) {
    m_navigation.navigationIntentOwner = owner;
    return ++m_navigation.navigationIntentEpoch;
}

void BrowserNodeModel::teardown() { m_isTornDown = true; }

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

namespace qm {

// Until the card's own navigations are built: nothing starts.
bool BrowserNodeModel::navigate(const QString&, const EffectCancellationToken*) { return false; }
bool BrowserNodeModel::reload(const EffectCancellationToken*) { return false; }
bool BrowserNodeModel::goBack(const EffectCancellationToken*) { return false; }
bool BrowserNodeModel::goForward(const EffectCancellationToken*) { return false; }

}  // namespace qm
