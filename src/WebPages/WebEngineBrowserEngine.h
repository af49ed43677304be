#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <unordered_map>

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include "Canvas/Browser/Engine/BrowserEngine.h"

class QQmlEngine;
class QQuickItem;
class QWebEngineLoadingInfo;
class QWebEngineNavigationRequest;

namespace qm {

// A browser card's engine on Qt WebEngine: a `BrowserWebView` item made once in the
// application's QML engine, on the shared persistent profile. Qt reports a load as start,
// stop, success or failure; this class turns that into the card's order (start, commit,
// finish or failure), keeps refused navigations from showing as loads, and stops a load
// that runs past its watchdog. Main thread only.
class WebEngineBrowserEngine final : public BrowserEngine {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds loadWatchdog{60'000};
    // How long a commit waits for the failure that shows it was Chromium's error page.
    static constexpr std::chrono::milliseconds commitSettle{300};

    // Null when the item could not be made (Qt WebEngine's QML module is missing).
    static std::unique_ptr<WebEngineBrowserEngine> make(QQmlEngine& engine, const BrowserEngineOptions& options);
    // New cards' engines in `engine`; none once it is gone.
    static Factory factory(QQmlEngine& engine);
    ~WebEngineBrowserEngine() override;

    bool load(const QUrl& url) override;
    bool reload() override;
    bool goBack() override;
    bool goForward() override;
    void stop() override;

    QUrl url() const override;
    QString title() const override;
    bool isLoading() const override;
    bool canGoBack() const override;
    bool canGoForward() const override;

    void runJavaScript(const QString& script, quint32 world,
                       std::function<void(const QVariant& result, bool ok)> done) override;

    void setAudioMuted(bool muted) override;
    bool isAudioMuted() const override;
    bool isRecentlyAudible() const override;

    QObject* visualItem() const override;

    // Tests shorten the watchdog.
    void setLoadWatchdogInterval(std::chrono::milliseconds interval);

private Q_SLOTS:
    void handleNavigationRequest(QWebEngineNavigationRequest* request);
    void handleLoadingChanged(const QWebEngineLoadingInfo& info);
    void handleItemURLChanged();
    void handleCommitHint();
    void handleScriptFinished(int token, const QVariant& result);

private:
    enum class LoadPhase { idle, provisional, committed };

    explicit WebEngineBrowserEngine(QQuickItem* item);
    QVariant itemProperty(const char* name) const;
    void connectItem();
    void beginLoad(const QUrl& url);
    void emitCommit();
    // The item's address becomes the page's: after a commit or the page's own change.
    void takeItemURL();
    void finishLoad(bool succeeded, const QString& errorDescription);
    void endLoad();
    void watchdogExpired();

    // Owned here, and by the QML engine should that go first (null from then on).
    QPointer<QQuickItem> m_item;
    LoadPhase m_phase = LoadPhase::idle;
    QUrl m_loadURL;
    // The committed page's address; Qt's own shows a pending load's at once.
    QUrl m_url;
    bool m_settingURL = false;
    // A main-frame navigation refused until its start and stop have passed.
    QUrl m_refusedURL;
    bool m_swallowingRefusedLoad = false;
    bool m_commitPending = false;
    bool m_staleAbortExpected = false;
    bool m_watchdogFired = false;
    QTimer m_watchdog;
    QTimer m_commitSettle;
    std::unordered_map<int, std::function<void(const QVariant&, bool)>> m_scripts;
    int m_nextScript = 0;
    // The completion value a thrown script answers with; unguessable by the page.
    const QString m_thrownMarker;
};

}  // namespace qm
