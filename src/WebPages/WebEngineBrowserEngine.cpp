#include "WebPages/WebEngineBrowserEngine.h"

#include <QJSValue>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWebEngineProfile>
#include <QUuid>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNavigationRequest>

#include "Foundation/Runtime/Logging.h"
#include "WebPages/WebPagesProfile.h"

QM_LOGGING_CATEGORY(lcWebEngineView, "browser-engine")

namespace qm {

namespace {

const QUrl kWebViewSource(QStringLiteral("qrc:/Quillmere/WebPages/BrowserWebView.qml"));

BrowserNavigationAction::Type actionType(QWebEngineNavigationRequest::NavigationType type) {
    using Request = QWebEngineNavigationRequest;
    switch (type) {
    case Request::LinkClickedNavigation: return BrowserNavigationAction::Type::linkClicked;
    case Request::TypedNavigation: return BrowserNavigationAction::Type::typed;
    case Request::FormSubmittedNavigation: return BrowserNavigationAction::Type::formSubmitted;
    case Request::BackForwardNavigation: return BrowserNavigationAction::Type::backForward;
    case Request::ReloadNavigation: return BrowserNavigationAction::Type::reload;
    case Request::RedirectNavigation: return BrowserNavigationAction::Type::redirect;
    case Request::OtherNavigation: return BrowserNavigationAction::Type::other;
    }
    return BrowserNavigationAction::Type::other;
}

// Chromium's code for a navigation cut short (a stop, or a newer navigation taking over).
constexpr int kAbortedErrorCode = -3;

QString loadFailure(const QWebEngineLoadingInfo& info, bool watchdogFired) {
    if (watchdogFired) return QStringLiteral("The page did not finish loading within 60 seconds.");
    if (info.status() == QWebEngineLoadingInfo::LoadStoppedStatus) return QStringLiteral("The load was stopped.");
    const QString described = info.errorString().trimmed();
    return described.isEmpty() ? QStringLiteral("The page failed to load (error %1).").arg(info.errorCode())
                               : described;
}

}  // namespace

std::unique_ptr<WebEngineBrowserEngine> WebEngineBrowserEngine::make(QQmlEngine& engine,
                                                                     const BrowserEngineOptions& options) {
    QQmlComponent component(&engine, kWebViewSource);
    // The profile is fixed before the page exists: every card's page uses the pinned one.
    std::unique_ptr<QObject> made(component.createWithInitialProperties(
        {{QStringLiteral("profile"), QVariant::fromValue(WebPagesProfile::shared())},
         {QStringLiteral("automatedMediaPlayback"), options.supportsAutomatedMediaPlayback}},
        engine.rootContext()));
    auto* item = qobject_cast<QQuickItem*>(made.get());
    if (!item) {
        qCCritical(lcWebEngineView, "event=web_view_failed errors=%s", qPrintable(component.errorString()));
        return nullptr;
    }
    QQmlEngine::setObjectOwnership(item, QQmlEngine::CppOwnership);
    // The page cannot outlive the engine its view was made in: it goes with it.
    item->setParent(&engine);
    (void)made.release();
    return std::unique_ptr<WebEngineBrowserEngine>(new WebEngineBrowserEngine(item));
}

BrowserEngine::Factory WebEngineBrowserEngine::factory(QQmlEngine& engine) {
    return
        [qml = QPointer<QQmlEngine>(&engine)](const BrowserEngineOptions& options) -> std::unique_ptr<BrowserEngine> {
            if (!qml) return nullptr;
            return make(*qml, options);
        };
}

WebEngineBrowserEngine::WebEngineBrowserEngine(QQuickItem* item)
    : m_item(item),
      m_thrownMarker(QStringLiteral("quillmere-script-threw-") + QUuid::createUuid().toString(QUuid::WithoutBraces)) {
    m_watchdog.setSingleShot(true);
    m_watchdog.setInterval(loadWatchdog);
    connect(&m_watchdog, &QTimer::timeout, this, &WebEngineBrowserEngine::watchdogExpired);
    m_commitSettle.setSingleShot(true);
    m_commitSettle.setInterval(commitSettle);
    connect(&m_commitSettle, &QTimer::timeout, this, &WebEngineBrowserEngine::emitCommit);
    connectItem();
}

WebEngineBrowserEngine::~WebEngineBrowserEngine() {
    // The item may still sit in a card's view: it leaves the scene before it goes.
    if (m_item) m_item->setParentItem(nullptr);
    delete m_item.data();
}

// The view's class is private to Qt: its signals are reached by name.
void WebEngineBrowserEngine::connectItem() {
    QQuickItem* item = m_item.data();
    connect(item, SIGNAL(navigationRequested(QWebEngineNavigationRequest*)), this,
            SLOT(handleNavigationRequest(QWebEngineNavigationRequest*)));
    connect(item, SIGNAL(loadingChanged(QWebEngineLoadingInfo)), this,
            SLOT(handleLoadingChanged(QWebEngineLoadingInfo)));
    connect(item, SIGNAL(urlChanged()), this, SLOT(handleItemURLChanged()));
    connect(item, SIGNAL(titleChanged()), this, SLOT(handleCommitHint()));
    connect(item, SIGNAL(titleChanged()), this, SIGNAL(titleChanged()));
    connect(item, SIGNAL(canGoBackChanged()), this, SIGNAL(historyChanged()));
    connect(item, SIGNAL(canGoForwardChanged()), this, SIGNAL(historyChanged()));
    connect(item, SIGNAL(recentlyAudibleChanged(bool)), this, SIGNAL(recentlyAudibleChanged()));
    connect(item, SIGNAL(scriptFinished(int, QVariant)), this, SLOT(handleScriptFinished(int, QVariant)));
}

bool WebEngineBrowserEngine::load(const QUrl& url) {
    if (!m_item || !url.isValid() || url.isEmpty()) return false;
    m_watchdogFired = false;
    m_watchdog.start();
    // Qt shows the address it was given at once: it is no page until it commits.
    m_settingURL = true;
    m_item->setProperty("url", url);
    m_settingURL = false;
    return true;
}

bool WebEngineBrowserEngine::reload() {
    if (!m_item || url().isEmpty()) return false;
    return QMetaObject::invokeMethod(m_item.data(), "reload");
}

bool WebEngineBrowserEngine::goBack() { return canGoBack() && QMetaObject::invokeMethod(m_item.data(), "goBack"); }

bool WebEngineBrowserEngine::goForward() {
    return canGoForward() && QMetaObject::invokeMethod(m_item.data(), "goForward");
}

void WebEngineBrowserEngine::stop() {
    if (m_item) QMetaObject::invokeMethod(m_item.data(), "stop");
}

QUrl WebEngineBrowserEngine::url() const { return m_url; }
QVariant WebEngineBrowserEngine::itemProperty(const char* name) const {
    return m_item ? m_item->property(name) : QVariant();
}

QString WebEngineBrowserEngine::title() const { return itemProperty("title").toString(); }
bool WebEngineBrowserEngine::isLoading() const { return itemProperty("loading").toBool(); }
bool WebEngineBrowserEngine::canGoBack() const { return itemProperty("canGoBack").toBool(); }
bool WebEngineBrowserEngine::canGoForward() const { return itemProperty("canGoForward").toBool(); }

void WebEngineBrowserEngine::setAudioMuted(bool muted) {
    if (m_item) m_item->setProperty("audioMuted", muted);
}
bool WebEngineBrowserEngine::isAudioMuted() const { return itemProperty("audioMuted").toBool(); }
bool WebEngineBrowserEngine::isRecentlyAudible() const { return itemProperty("recentlyAudible").toBool(); }

QObject* WebEngineBrowserEngine::visualItem() const { return m_item.data(); }

void WebEngineBrowserEngine::setLoadWatchdogInterval(std::chrono::milliseconds interval) {
    m_watchdog.setInterval(interval);
}

void WebEngineBrowserEngine::handleNavigationRequest(QWebEngineNavigationRequest* request) {
    const BrowserNavigationAction action{
        .url = request->url(), .isMainFrame = request->isMainFrame(), .type = actionType(request->navigationType())};
    if (!navigationAllowed(action)) {
        request->reject();
        if (action.isMainFrame && m_phase == LoadPhase::idle) m_refusedURL = action.url;
        return;
    }
    request->accept();
    if (!action.isMainFrame || action.type == BrowserNavigationAction::Type::redirect) return;
    // Qt reports no second start while a load runs: a newer navigation ends the one before it.
    if (m_phase != LoadPhase::idle) {
        finishLoad(false, QStringLiteral("Another navigation replaced this load."));
        beginLoad(action.url);
        m_staleAbortExpected = true;
        Q_EMIT loadingChanged();
    }
}

void WebEngineBrowserEngine::handleLoadingChanged(const QWebEngineLoadingInfo& info) {
    const bool started = info.status() == QWebEngineLoadingInfo::LoadStartedStatus;
    // Qt starts and aborts a navigation it was told to refuse: for the card it never began.
    if (started && m_phase == LoadPhase::idle && !m_refusedURL.isEmpty() && info.url() == m_refusedURL) {
        m_swallowingRefusedLoad = true;
        return;
    }
    if (m_swallowingRefusedLoad && !started) {
        m_swallowingRefusedLoad = false;
        m_refusedURL.clear();
        if (m_phase == LoadPhase::idle) m_watchdog.stop();
        return;
    }
    m_refusedURL.clear();
    if (started) {
        if (m_phase != LoadPhase::idle && info.url() == m_loadURL) return;
        if (m_phase != LoadPhase::idle) finishLoad(false, QStringLiteral("Another navigation replaced this load."));
        beginLoad(info.url());
    } else if (m_phase == LoadPhase::idle) {
        // What ends a load this class already closed (one a newer navigation replaced).
        return;
    } else if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus) {
        finishLoad(true, QString());
    } else if (m_staleAbortExpected && info.errorCode() == kAbortedErrorCode) {
        // The replaced load's own end, after this class closed it.
        m_staleAbortExpected = false;
        return;
    } else {
        // Chromium's error page stands for a load that never showed its page.
        if (info.isErrorPage() && m_phase == LoadPhase::provisional) m_commitPending = false;
        finishLoad(false, loadFailure(info, m_watchdogFired));
    }
    Q_EMIT loadingChanged();
}

void WebEngineBrowserEngine::handleItemURLChanged() {
    if (m_settingURL) return;
    if (m_phase == LoadPhase::provisional) {
        handleCommitHint();
        return;
    }
    // A page's own change of address (a fragment, history.pushState) or the page after commit.
    if (!m_swallowingRefusedLoad) takeItemURL();
}

void WebEngineBrowserEngine::takeItemURL() {
    const QUrl shown = itemProperty("url").toUrl();
    if (shown == m_url) return;
    m_url = shown;
    Q_EMIT urlChanged();
}

void WebEngineBrowserEngine::handleCommitHint() {
    if (m_phase != LoadPhase::provisional || m_swallowingRefusedLoad) return;
    m_commitPending = true;
    if (!m_commitSettle.isActive()) m_commitSettle.start();
}

void WebEngineBrowserEngine::beginLoad(const QUrl& url) {
    m_phase = LoadPhase::provisional;
    m_loadURL = url;
    m_commitPending = false;
    m_commitSettle.stop();
    Q_EMIT provisionalNavigationStarted();
}

void WebEngineBrowserEngine::emitCommit() {
    m_commitSettle.stop();
    m_commitPending = false;
    if (m_phase != LoadPhase::provisional) return;
    m_phase = LoadPhase::committed;
    takeItemURL();
    Q_EMIT navigationCommitted();
}

void WebEngineBrowserEngine::finishLoad(bool succeeded, const QString& errorDescription) {
    if (m_phase == LoadPhase::provisional && (succeeded || m_commitPending)) emitCommit();
    const LoadPhase phase = m_phase;
    // A redirect after the commit hint may have moved the page on.
    if (phase == LoadPhase::committed) takeItemURL();
    endLoad();
    if (succeeded) {
        Q_EMIT navigationFinished();
    } else if (phase == LoadPhase::committed) {
        Q_EMIT navigationFailed(errorDescription);
    } else {
        Q_EMIT provisionalNavigationFailed(errorDescription);
    }
}

void WebEngineBrowserEngine::endLoad() {
    m_phase = LoadPhase::idle;
    m_commitPending = false;
    m_commitSettle.stop();
    m_watchdog.stop();
    m_watchdogFired = false;
    m_staleAbortExpected = false;
}

void WebEngineBrowserEngine::watchdogExpired() {
    if (!isLoading()) return;
    qCInfo(lcWebEngineView, "event=load_watchdog_stopped");
    m_watchdogFired = true;
    stop();
}

void WebEngineBrowserEngine::runJavaScript(const QString& script, quint32 world,
                                           std::function<void(const QVariant& result, bool ok)> done) {
    const int token = ++m_nextScript;
    // A try statement completes with its block's value: the script's own result, unless it threw.
    const QString guarded = QStringLiteral("try {\n") + script + QStringLiteral("\n} catch (e) { ") + QLatin1Char('"') +
                            m_thrownMarker + QLatin1Char('"') + QStringLiteral(" }");
    m_scripts.emplace(token, std::move(done));
    const bool invoked = m_item && QMetaObject::invokeMethod(m_item.data(), "runScript", Q_ARG(QVariant, guarded),
                                                             Q_ARG(QVariant, world), Q_ARG(QVariant, token));
    if (!invoked) handleScriptFinished(token, QVariant::fromValue(m_thrownMarker));
}

void WebEngineBrowserEngine::handleScriptFinished(int token, const QVariant& result) {
    const auto found = m_scripts.find(token);
    if (found == m_scripts.end()) return;
    std::function<void(const QVariant&, bool)> done = std::move(found->second);
    m_scripts.erase(found);
    const QVariant value =
        result.metaType() == QMetaType::fromType<QJSValue>() ? result.value<QJSValue>().toVariant() : result;
    const bool threw = value.metaType() == QMetaType::fromType<QString>() && value.toString() == m_thrownMarker;
    if (done) done(threw ? QVariant() : value, !threw);
}

}  // namespace qm
