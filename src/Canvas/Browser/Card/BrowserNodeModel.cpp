#include "Canvas/Browser/Card/BrowserNodeModel.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QPointer>

#include "Canvas/Browser/Card/BrowserNavigationDelegate.h"
#include "Canvas/Browser/Card/BrowserNavigationReceipts.h"
#include "Canvas/Browser/Engine/BrowserEngine.h"
#include "Canvas/Browser/Page/BrowserCardPageAutomation.h"
#include "Canvas/Browser/Page/BrowserPageReader.h"
#include "Canvas/Browser/Policy/BrowserNavigationPolicy.h"
#include "Canvas/Browser/Policy/BrowserOpenRequestPolicy.h"
#include "Canvas/YouTube/YouTubePlaybackPolicy.h"
#include "Core/Execution/EffectCancellationToken.h"
#include "Foundation/Runtime/Logging.h"
#include "Foundation/Text/UnicodeText.h"

namespace qm {

namespace {

QM_LOGGING_CATEGORY(lcBrowserNodeModel, "BrowserAutomation")
QM_LOGGING_CATEGORY(lcCardYouTubePlayback, "YouTubePlayback")

const QUrl kCardBlankPage(QStringLiteral("about:blank"));
const QString kSilenceMediaScript = QStringLiteral(
    "document.querySelectorAll('video,audio').forEach(m => { try { m.pause(); m.muted = true; "
    "m.src = ''; m.load(); } catch (e) {} });");

std::unique_ptr<BrowserEngine> engineFromFactory(bool supportsAutomatedMediaPlayback) {
    const BrowserEngine::Factory& factory = BrowserEngine::installedFactory();
    if (!factory) return nullptr;
    return factory(BrowserEngineOptions{.supportsAutomatedMediaPlayback = supportsAutomatedMediaPlayback});
}

QString cardAbsolute(const QUrl& url) { return url.toString(QUrl::FullyEncoded); }

// Every character but the unreserved ones is escaped, so a typed "+" reaches the engine
// as a plus sign and "&" or "#" cannot cut the query short.
QString searchAddress(const QString& text) {
    const std::optional<QUrl> results = BrowserOpenRequestPolicy::searchURL(text, std::nullopt);
    return results && results->isValid() ? cardAbsolute(*results) : text;
}

}  // namespace

BrowserNodeModel::BrowserNodeModel(const std::optional<QUrl>& initialURL, bool defersNavigation,
                                   bool supportsMediaPlayback)
    : BrowserNodeModel(engineFromFactory(supportsMediaPlayback), initialURL, defersNavigation, supportsMediaPlayback) {}

BrowserNodeModel::BrowserNodeModel(std::unique_ptr<BrowserEngine> engine, const std::optional<QUrl>& initialURL,
                                   bool defersNavigation, bool supportsMediaPlayback, Clock& clock)
    : supportsAutomatedMediaPlayback(supportsMediaPlayback),
      defersInitialNavigation(defersNavigation),
      m_clock(clock),
      m_engine(std::move(engine)),
      m_ownerships(clock) {
    const QUrl start = initialURL && initialURL->isValid() ? *initialURL : searchHomePage();
    if (!defersInitialNavigation) m_addressText = cardAbsolute(start);
    if (!m_engine) return;
    m_delegate = std::make_unique<BrowserNavigationDelegate>(*this, *m_engine);
    m_automation = makeBrowserPageAutomation(*this, clock);
    // The first load begins no intent: it is judged like any navigation the page starts.
    if (!defersInitialNavigation) (void)m_engine->load(start);
}

BrowserNodeModel::~BrowserNodeModel() = default;

BrowserCardPageAutomation* BrowserNodeModel::pageAutomation() const {
    return dynamic_cast<BrowserCardPageAutomation*>(m_automation.get());
}

QUrl BrowserNodeModel::searchHomePage() {
    return QUrl(QStringLiteral("https://www.") + BrowserOpenRequestPolicy::defaultEngineHost() + QLatin1Char('/'));
}

std::optional<QUrl> BrowserNodeModel::destination(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    QString address;
    if (trimmed.contains(QStringLiteral("://"))) {
        address = trimmed;
    } else if (trimmed.contains(QLatin1Char(' ')) || !trimmed.contains(QLatin1Char('.'))) {
        address = searchAddress(trimmed);
    } else {
        address = QStringLiteral("https://") + trimmed;
    }
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative()) return std::nullopt;
    return url;
}

QString BrowserNodeModel::currentURLString() const {
    if (m_engine && !m_engine->url().isEmpty()) return cardAbsolute(m_engine->url());
    return m_addressText;
}

void BrowserNodeModel::setAddressText(const QString& text) {
    if (m_addressText == text) return;
    m_addressText = text;
    Q_EMIT changed();
}

void BrowserNodeModel::refuseAddress(const QString& reason) {
    m_addressRefusal = QStringLiteral("Not opened: ") + reason;
    // The field names the page it stands over, never the refused address.
    if (m_navigation.lastCommittedNavigationURL)
        m_addressText = *m_navigation.lastCommittedNavigationURL;
    else if (m_engine && !m_engine->url().isEmpty())
        m_addressText = cardAbsolute(m_engine->url());
    Q_EMIT changed();
}

void BrowserNodeModel::clearAddressRefusal() {
    if (m_addressRefusal.isEmpty()) return;
    m_addressRefusal.clear();
    Q_EMIT changed();
}

void BrowserNodeModel::setPageTitle(const QString& title) {
    if (m_pageTitle == title) return;
    m_pageTitle = title;
    Q_EMIT changed();
}

void BrowserNodeModel::setLoading(bool loading) {
    if (m_isLoading == loading) return;
    m_isLoading = loading;
    Q_EMIT changed();
}

void BrowserNodeModel::clearPageReading() {
    m_pageRead = BrowserPageReadState{};
    m_lastReading.reset();
}

bool BrowserNodeModel::canGoBack() const { return m_engine && m_engine->canGoBack(); }
bool BrowserNodeModel::canGoForward() const { return m_engine && m_engine->canGoForward(); }

QString BrowserNodeModel::jsonString(const QString& text) {
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    // "[" + literal + "]"
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

void BrowserNodeModel::runPageScript(const QString& script) {
    if (m_engine) m_engine->runJavaScript(script, BrowserEngine::pageWorld, {});
}

void BrowserNodeModel::evaluateInAutomationWorld(const QString& script,
                                                 std::function<void(const QVariant& result)> done) {
    if (!m_engine) {
        if (done) done(QVariant());
        return;
    }
    m_engine->runJavaScript(script, BrowserEngine::automationWorld,
                            [done = std::move(done)](const QVariant& result, bool ok) {
                                if (done) done(ok ? result : QVariant());
                            });
}

// --- The card's own navigations.

bool BrowserNodeModel::startIndependent(EffectCancellationToken* token, const std::function<bool()>& operation) {
    if (!m_engine || m_isTornDown) return false;
    if (!token) return operation();
    // A cancel never interrupts a start in progress; a cancelled token starts nothing.
    return token->performIfActiveReturning(operation).value_or(false);
}

bool BrowserNodeModel::navigate(const QString& text, EffectCancellationToken* token) {
    if (text.trimmed().isEmpty()) return false;
    const std::optional<QUrl> target = destination(text);
    if (!target) {
        refuseAddress(QStringLiteral("this is neither an address nor a search the browser can open."));
        return false;
    }
    // The full check, with DNS, happens in the delegate before anything is sent.
    const std::optional<BrowserNavigationPolicy::Verdict> verdict = BrowserNavigationPolicy::preflight(*target);
    if (verdict && !verdict->allowed) {
        refuseAddress(verdict->reason);
        return false;
    }
    const QString address = cardAbsolute(*target);
    return startIndependent(token, [&] {
        return performIndependentNavigation(address, [&] {
            if (!m_engine->load(*target)) return false;
            setAddressText(address);
            return true;
        });
    });
}

std::optional<bool> BrowserNodeModel::loadIndependently(const QUrl& address, const EffectCancellationTokenPtr& token) {
    const QString absolute = cardAbsolute(address);
    const auto start = [&] {
        return performIndependentNavigation(absolute, [&] {
            if (!m_engine || m_isTornDown || !m_engine->load(address)) return false;
            setAddressText(absolute);
            return true;
        });
    };
    if (!token) return start();
    return token->performIfActiveReturning(start);
}

bool BrowserNodeModel::reload(EffectCancellationToken* token) {
    return startIndependent(token, [&] {
        std::optional<QString> expected;
        if (!m_engine->url().isEmpty()) expected = cardAbsolute(m_engine->url());
        return performIndependentNavigation(expected, [&] { return m_engine->reload(); });
    });
}

// The engine names no history item's address, so back and forward submit no binding: they
// are judged with the intent they begin.
bool BrowserNodeModel::goBack(EffectCancellationToken* token) {
    return startIndependent(
        token, [&] { return performIndependentNavigation(std::nullopt, [&] { return m_engine->goBack(); }); });
}

bool BrowserNodeModel::goForward(EffectCancellationToken* token) {
    return startIndependent(
        token, [&] { return performIndependentNavigation(std::nullopt, [&] { return m_engine->goForward(); }); });
}

bool BrowserNodeModel::performIndependentNavigation(const std::optional<QString>& expectedURL,
                                                    const std::function<bool()>& start) {
    const quint64 previousEpoch = m_navigation.navigationIntentEpoch;
    const ProgrammaticNavigationIntentOwner previousOwner = m_navigation.navigationIntentOwner;
    const quint64 epoch = beginNavigationIntent(ProgrammaticNavigationIntentOwner::independent());
    std::optional<ProgrammaticNavigationAuthorityBinding> binding;
    if (expectedURL) {
        ProgrammaticNavigationAuthorityRegistry& registry = m_navigation.programmaticNavigationAuthorities;
        binding = ProgrammaticNavigationAuthorityBinding{.submissionID = QUuid::createUuid(),
                                                         .expectedURL = *expectedURL,
                                                         .navigationEpoch = epoch,
                                                         .owner = ProgrammaticNavigationIntentOwner::independent(),
                                                         .activeRequestIDAtSubmission = m_youtube.requestID,
                                                         .sequence = ++registry.nextSequence};
        registry.submittedByURL.insert_or_assign(ProgrammaticNavigationAuthorityRegistry::urlKey(*expectedURL),
                                                 *binding);
        ProgrammaticNavigationAuthorityRegistry::trimIfNeeded(registry.submittedByURL);
    }
    if (start()) {
        supersedeYouTubePlaybackForIndependentBrowserAction(true);
        return true;
    }
    m_navigation.programmaticNavigationAuthorities.revoke(binding);
    // A newer intent that began during the start keeps its place.
    if (m_navigation.navigationIntentEpoch == epoch) {
        m_navigation.navigationIntentEpoch = previousEpoch;
        m_navigation.navigationIntentOwner = previousOwner;
    }
    return false;
}

QCoro::Task<QJsonObject> BrowserNodeModel::awaitDirectNavigationReceipt(
    QString requestedURL, quint64 sourceGeneration, std::shared_ptr<const EffectCancellationToken> token) {
    return BrowserNavigationReceipts::directNavigation(QPointer<BrowserNodeModel>(this), m_clock,
                                                       std::move(requestedURL), sourceGeneration, std::move(token));
}

QCoro::Task<QJsonObject> BrowserNodeModel::verifySearchResult(QString query, QJsonObject navigationResult,
                                                              std::shared_ptr<const EffectCancellationToken> token) {
    return BrowserNavigationReceipts::searchResult(QPointer<BrowserNodeModel>(this), m_clock, std::move(query),
                                                   std::move(navigationResult), std::move(token));
}

// --- Navigation ownership.

quint64 BrowserNodeModel::beginNavigationIntent(const ProgrammaticNavigationIntentOwner& owner) {
    m_navigation.navigationIntentOwner = owner;
    return ++m_navigation.navigationIntentEpoch;
}

void BrowserNodeModel::supersedeYouTubePlaybackForIndependentBrowserAction(bool preserveNavigationIntent) {
    if (!m_youtube.requestID) return;
    const QUuid superseded = *m_youtube.requestID;
    m_ownerships.markCancelled(superseded);
    if (!preserveNavigationIntent) beginNavigationIntent(ProgrammaticNavigationIntentOwner::revokedYouTube(superseded));
    m_youtube.clearActiveRequest();
    qCInfo(lcBrowserNodeModel, "youtube_superseded preserve_intent=%d", int(preserveNavigationIntent));
}

void BrowserNodeModel::registerYouTubeNavigationOwnership(
    const QUuid& requestID, const QList<RequestedMediaIdentityPolicy::CatalogIdentity>& identities) {
    m_ownerships.registerRequest(requestID, identities, m_youtube.requestID);
}

void BrowserNodeModel::pruneYouTubeNavigationOwnerships() { m_ownerships.prune(m_youtube.requestID); }

void BrowserNodeModel::markYouTubeNavigationOwnershipCancelled(const QUuid& requestID) {
    m_ownerships.markCancelled(requestID);
}

void BrowserNodeModel::setYouTubeSelectionReceipt(const QUuid& requestID, const std::optional<QString>& expectedVideoID,
                                                  bool enqueued) {
    m_ownerships.setSelectionReceipt(requestID, expectedVideoID, enqueued);
}

std::optional<QUuid> BrowserNodeModel::youtubeRequestOwningNavigation(const QUrl& url) {
    return m_ownerships.owningRequest(url, m_navigation.navigationIntentOwner, m_youtube.requestID);
}

std::optional<QUuid> BrowserNodeModel::youtubeRequestOwningNavigation(const QUrl& url,
                                                                      const ProgrammaticNavigationIntentOwner& owner) {
    return m_ownerships.owningRequestConstrainedTo(url, owner, m_youtube.requestID);
}

bool BrowserNodeModel::cleanupNavigationBelongsToRequest(
    const QUuid& requestID, const QUrl& url, const std::optional<ProgrammaticNavigationIntentOwner>& owner) {
    return m_ownerships.cleanupNavigationBelongsToRequest(requestID, url,
                                                          owner.value_or(m_navigation.navigationIntentOwner));
}

void BrowserNodeModel::runAutoplayIfPending() {
    if (!m_isTornDown) YouTubePlayback::runAutoplayIfPending(*this);
}

std::optional<QUuid> BrowserNodeModel::searchAndPlayYouTube(const YouTubePlayRequest& request) {
    return YouTubePlayback::searchAndPlay(*this, request);
}

QCoro::Task<QJsonObject> BrowserNodeModel::verifyYouTubePlayback(QUuid requestID, QString query) {
    return YouTubePlayback::verify(QPointer<BrowserNodeModel>(this), requestID, std::move(query));
}

QCoro::Task<YouTubeCancellationOutcome> BrowserNodeModel::cancelYouTubePlayback(QUuid requestID) {
    return YouTubePlayback::cancel(QPointer<BrowserNodeModel>(this), requestID);
}

QCoro::Task<OwnedMediaPauseOutcome> BrowserNodeModel::pauseOwnedMedia(QString expectedURL, quint64 expectedGeneration) {
    return YouTubePlayback::pauseOwnedMedia(QPointer<BrowserNodeModel>(this), std::move(expectedURL),
                                            expectedGeneration);
}

std::optional<QUrl> BrowserNodeModel::youtubeSearchURL(const RequestedMediaIdentityPolicy::CatalogIdentity& identity) {
    return YouTubePlayback::searchURL(identity);
}

void BrowserNodeModel::removeYouTubeNavigationOwnership(const QUuid& requestID) { m_ownerships.remove(requestID); }

void BrowserNodeModel::showYouTubeSearch(const QString& title, const QString& address) {
    setPageTitle(title);
    setAddressText(address);
}

QString BrowserNodeModel::canonicalMediaRequest(const QString& text) {
    UnicodeText::FoldOptions options;
    options.locale = UnicodeText::FoldLocale::current;
    return UnicodeText::words(text, options).join(QString());
}

bool BrowserNodeModel::youtubeCandidate(const QJsonObject& candidate, const QString& expectedVideoID,
                                        const QString& title, const std::optional<QString>& artist) {
    const QJsonValue candidateTitle = candidate.value(QStringLiteral("title"));
    const QJsonValue href = candidate.value(QStringLiteral("href"));
    if (!candidateTitle.isString() || !href.isString()) return false;
    if (YouTubePlaybackPolicy::videoID(href.toString()) != expectedVideoID) return false;
    return YouTubePlaybackPolicy::matches(title, artist, candidateTitle.toString());
}

void BrowserNodeModel::logYouTubePlaybackStartProbe(const std::optional<QString>& result, const QString& phase) {
    QJsonParseError error;
    const QJsonDocument document = result ? QJsonDocument::fromJson(result->toUtf8(), &error) : QJsonDocument();
    if (!result || error.error != QJsonParseError::NoError || !document.isObject()) {
        qCInfo(lcCardYouTubePlayback, "start_probe phase=%s result=missing", qPrintable(phase));
        return;
    }
    const QJsonObject probe = document.object();
    const auto flag = [&](const char* key) { return long(probe.value(QLatin1String(key)).toBool(false)); };
    const auto number = [&](const char* key, long fallback) {
        const QJsonValue value = probe.value(QLatin1String(key));
        return value.isDouble() ? long(value.toDouble()) : fallback;
    };
    qCInfo(lcCardYouTubePlayback, "start_probe phase=%s method=%ld used=%ld before=%ld after=%ld media=%ld",
           qPrintable(phase), flag("playerMethodAvailable"), flag("usedYouTubePlayer"),
           number("playerStateBefore", -99), number("playerStateAfter", -99), number("mediaCount", -1));
}

void BrowserNodeModel::teardown() {
    if (m_isTornDown) return;
    m_isTornDown = true;
    // Playback state first, so nothing that runs below can steer the card again.
    YouTubePlaybackState cleared;
    cleared.query = m_youtube.query;
    cleared.title = m_youtube.title;
    cleared.artist = m_youtube.artist;
    cleared.startGeneration = m_youtube.startGeneration;
    m_youtube = std::move(cleared);
    m_ownerships.clear();
    m_navigation.programmaticNavigationAuthorities.submittedByURL.clear();
    m_navigation.programmaticNavigationAuthorities.approvedByURL.clear();
    if (!m_engine) return;
    m_delegate->detach();
    m_engine->stop();
    m_engine->runJavaScript(kSilenceMediaScript, BrowserEngine::pageWorld, {});
    m_engine->setAudioMuted(true);
    (void)m_engine->load(kCardBlankPage);
    qCInfo(lcBrowserNodeModel, "teardown");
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
    if (reading) setLastPageReading(*reading);
    co_return reading;
}

void BrowserNodeModel::setLastPageReading(std::optional<BrowserPageReading> reading) {
    m_pageRead = reading ? BrowserPageReadState{reading->links, reading->url, quint64(reading->generation)}
                         : BrowserPageReadState{};
    m_lastReading = std::move(reading);
}

std::optional<BrowserNodeModel::PageLink> BrowserNodeModel::pageLink(qint64 number,
                                                                     const QString& selectionScope) const {
    return BrowserPageReader::pageLink(*this, number, selectionScope);
}

}  // namespace qm
