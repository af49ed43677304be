#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QList>
#include <QPointer>
#include <QTimer>

#include "Canvas/Browser/Engine/BrowserEngine.h"

namespace qm::test {

// A browser engine a test drives by hand: it records what the card asked for, and the test
// plays the page's side (navigation actions, start, commit, finish, failures, script answers).
class ScriptedBrowserEngine : public BrowserEngine {
public:
    struct Script {
        QString source;
        quint32 world = 0;
    };

    // What the card asked to load, in order.
    QList<QUrl> loads;
    int reloads = 0;
    int backs = 0;
    int forwards = 0;
    int stops = 0;
    // What `load`, `reload`, `goBack` and `goForward` answer.
    bool startsLoads = true;
    QList<Script> scripts;
    // Answers a script; nullopt makes it fail. Without one every script answers an invalid
    // value that counts as run.
    std::function<std::optional<QVariant>(const QString& script, quint32 world)> answerScript;
    // Scripts that wait for an answer get none until the test gives it: a page that hangs.
    bool holdsScriptAnswers = false;
    QList<std::function<void(const QVariant& result, bool ok)>> heldScriptAnswers;

    bool load(const QUrl& target) override {
        loads.append(target);
        return startsLoads;
    }
    bool reload() override {
        ++reloads;
        return startsLoads;
    }
    bool goBack() override {
        ++backs;
        return startsLoads && m_canGoBack;
    }
    bool goForward() override {
        ++forwards;
        return startsLoads && m_canGoForward;
    }
    void stop() override {
        ++stops;
        setLoading(false);
    }

    QUrl url() const override { return m_url; }
    QString title() const override { return m_title; }
    bool isLoading() const override { return m_loading; }
    bool canGoBack() const override { return m_canGoBack; }
    bool canGoForward() const override { return m_canGoForward; }

    // Answers on a later turn of the event loop, as a real engine does.
    void runJavaScript(const QString& script, quint32 world,
                       std::function<void(const QVariant& result, bool ok)> done) override {
        scripts.append(Script{script, world});
        const std::optional<QVariant> answer =
            answerScript ? answerScript(script, world) : std::optional<QVariant>(QVariant());
        if (!done) return;
        if (holdsScriptAnswers) {
            heldScriptAnswers.append(std::move(done));
            return;
        }
        QPointer<ScriptedBrowserEngine> self(this);
        QTimer::singleShot(0, this, [self, answer, done = std::move(done)] {
            if (!self) return;
            done(answer.value_or(QVariant()), answer.has_value());
        });
    }

    void setAudioMuted(bool muted) override { m_muted = muted; }
    bool isAudioMuted() const override { return m_muted; }
    bool isRecentlyAudible() const override { return m_audible; }

    // --- The page's side.
    // Asks the card about a navigation; whether it let it go on.
    bool requestNavigation(const QUrl& target, bool isMainFrame = true,
                           BrowserNavigationAction::Type type = BrowserNavigationAction::Type::other) {
        return navigationAllowed(BrowserNavigationAction{target, isMainFrame, type});
    }
    void startProvisional() {
        setLoading(true);
        Q_EMIT provisionalNavigationStarted();
    }
    void failProvisional(const QString& description) {
        setLoading(false);
        Q_EMIT provisionalNavigationFailed(description);
    }
    void commit(const QUrl& committed) {
        m_url = committed;
        Q_EMIT urlChanged();
        Q_EMIT navigationCommitted();
    }
    void finish() {
        setLoading(false);
        Q_EMIT navigationFinished();
    }
    void fail(const QString& description) {
        setLoading(false);
        Q_EMIT navigationFailed(description);
    }
    // A whole main-frame load the card lets through: action, start, commit, finish. False,
    // with nothing started, when the card refused the action.
    bool completeLoad(const QUrl& target, const QString& pageTitle = QString()) {
        if (!requestNavigation(target)) return false;
        startProvisional();
        commit(target);
        if (!pageTitle.isNull()) setTitle(pageTitle);
        finish();
        return true;
    }
    // A page the engine shows without asking the card (already judged): start, commit, title, finish.
    void showPage(const QUrl& shown, const QString& pageTitle) {
        startProvisional();
        commit(shown);
        setTitle(pageTitle);
        finish();
    }
    void setTitle(const QString& text) {
        m_title = text;
        Q_EMIT titleChanged();
    }
    void setHistory(bool back, bool forward) {
        m_canGoBack = back;
        m_canGoForward = forward;
        Q_EMIT historyChanged();
    }
    void setRecentlyAudible(bool audible) {
        m_audible = audible;
        Q_EMIT recentlyAudibleChanged();
    }

private:
    void setLoading(bool loading) {
        if (m_loading == loading) return;
        m_loading = loading;
        Q_EMIT loadingChanged();
    }

    QUrl m_url;
    QString m_title;
    bool m_loading = false;
    bool m_canGoBack = false;
    bool m_canGoForward = false;
    bool m_muted = false;
    bool m_audible = false;
};

// Makes the engines of the cards created while it lives (the store's cards), and keeps them.
class ScriptedBrowserEngineFactory {
public:
    ScriptedBrowserEngineFactory() {
        BrowserEngine::installFactory([this](const BrowserEngineOptions& options) {
            auto engine = std::make_unique<ScriptedBrowserEngine>();
            made.append(engine.get());
            madeWith.append(options);
            return std::unique_ptr<BrowserEngine>(std::move(engine));
        });
    }
    ScriptedBrowserEngineFactory(const ScriptedBrowserEngineFactory&) = delete;
    ScriptedBrowserEngineFactory& operator=(const ScriptedBrowserEngineFactory&) = delete;
    ~ScriptedBrowserEngineFactory() { BrowserEngine::installFactory({}); }

    QList<QPointer<ScriptedBrowserEngine>> made;
    QList<BrowserEngineOptions> madeWith;
};

}  // namespace qm::test
