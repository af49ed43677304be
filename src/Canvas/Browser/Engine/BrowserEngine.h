#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>

namespace qm {

// One navigation the page or the card asks the engine for, before anything loads.
struct BrowserNavigationAction {
    enum class Type { linkClicked, typed, formSubmitted, backForward, reload, redirect, other };

    QUrl url;
    bool isMainFrame = true;
    Type type = Type::other;
};

struct BrowserEngineOptions {
    // Media may start without a user gesture.
    bool supportsAutomatedMediaPlayback = false;
};

// The web view of one browser card: the card's only way to load, read and script a page.
// `WebEngineBrowserEngine` drives Qt WebEngine; tests script one. Main thread only.
//
// A main-frame load reports, in order: `provisionalNavigationStarted`, then either
// `provisionalNavigationFailed` (nothing of it was shown), or `navigationCommitted` (the
// page's address is `url()` from here) followed by `navigationFinished` or
// `navigationFailed`. A redirect is a new action for the same load, not a new start.
class BrowserEngine : public QObject {
    Q_OBJECT
public:
    // The isolated world the card's own scripts run in; the page's world is 0.
    static constexpr quint32 automationWorld = 2;
    static constexpr quint32 pageWorld = 0;

    ~BrowserEngine() override = default;

    // Starts loading `url` (60 s before the engine gives up on it). False when the engine
    // refused to start.
    virtual bool load(const QUrl& url) = 0;
    virtual bool reload() = 0;
    virtual bool goBack() = 0;
    virtual bool goForward() = 0;
    virtual void stop() = 0;

    virtual QUrl url() const = 0;
    virtual QString title() const = 0;
    virtual bool isLoading() const = 0;
    virtual bool canGoBack() const = 0;
    virtual bool canGoForward() const = 0;

    // Runs `script` in the main frame in `world`; `done` gets its result once, with `ok`
    // false (and an invalid value) when it threw or could not run. `done` may be empty.
    virtual void runJavaScript(const QString& script, quint32 world,
                               std::function<void(const QVariant& result, bool ok)> done) = 0;

    virtual void setAudioMuted(bool muted) = 0;
    virtual bool isAudioMuted() const = 0;
    // Some of the page's media made sound in the last moments.
    virtual bool isRecentlyAudible() const = 0;

    // The item the card's view shows; null for an engine without one.
    virtual QObject* visualItem() const { return nullptr; }

    using NavigationDecider = std::function<bool(const BrowserNavigationAction& action)>;
    // Decides every navigation at once, main frame and sub-frames, redirects included:
    // true lets it go on. Without a decider every navigation is refused.
    void setNavigationDecider(NavigationDecider decider) { m_navigationDecider = std::move(decider); }

    using Factory = std::function<std::unique_ptr<BrowserEngine>(const BrowserEngineOptions& options)>;
    // The factory new browser cards take their engine from; none until the application
    // installs one (cards then load nothing).
    static const Factory& installedFactory();
    static void installFactory(Factory factory);
    // Instead of a factory where no page can run here: cards get no engine, make no view,
    // and say this reason. None while a factory is installed, until it finds it can make none.
    static void installUnavailable(QString reason);
    // The installed factory turned out unable to make engines: cards say this reason.
    static void noteUnavailable(QString reason);
    static const std::optional<QString>& unavailableReason();

Q_SIGNALS:
    void provisionalNavigationStarted();
    void provisionalNavigationFailed(const QString& errorDescription);
    void navigationCommitted();
    void navigationFinished();
    void navigationFailed(const QString& errorDescription);
    void urlChanged();
    void titleChanged();
    void loadingChanged();
    void historyChanged();
    void recentlyAudibleChanged();

protected:
    bool navigationAllowed(const BrowserNavigationAction& action) const {
        return m_navigationDecider && m_navigationDecider(action);
    }

private:
    NavigationDecider m_navigationDecider;
};

}  // namespace qm
