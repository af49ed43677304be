#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <QVariant>

#include "Canvas/Browser/Card/BrowserPageAutomation.h"
#include "Canvas/Browser/Card/YouTubeNavigationOwnerships.h"
#include "Canvas/Browser/Card/YouTubePlaybackState.h"
#include "Canvas/YouTube/ProgrammaticNavigationAuthority.h"
#include "Canvas/YouTube/YouTubePlayback.h"
#include "Core/Execution/EffectCancellationToken.h"
#include "Foundation/Runtime/Clock.h"

namespace qm {

class BrowserCardPageAutomation;
class BrowserEngine;
class BrowserNavigationDelegate;
class EffectCancellationToken;

// What the card knows of its main frame's navigations; every asynchronous browser step
// captures the counters it starts from and trusts an observation only while they hold.
struct BrowserNavigationState {
    // The last destination decision about the main frame, replaced whole; "allowed" counts
    // only as a present Boolean true.
    QJsonObject lastNavigationEvidence;
    // +1 when a main-frame provisional navigation starts.
    quint64 navigationGeneration = 0;
    std::optional<QString> lastCommittedNavigationURL;
    std::optional<quint64> lastCommittedNavigationGeneration;
    quint64 navigationIntentEpoch = 0;
    ProgrammaticNavigationIntentOwner navigationIntentOwner = ProgrammaticNavigationIntentOwner::independent();
    ProgrammaticNavigationAuthorityRegistry programmaticNavigationAuthorities;
};

// The numbered links of the last page reading; emptied when a main-frame navigation starts.
struct BrowserPageReadState {
    QList<BrowserPageLink> lastPageLinks;
    std::optional<QString> lastPageReadURL;
    std::optional<quint64> lastPageReadGeneration;
};

// One browser card's model: its web view (a `BrowserEngine`, never replaced), what the card
// view shows, and the navigation state every browser tool checks before it trusts a page.
// Its `BrowserNavigationDelegate` judges every navigation of the engine. Shared by every
// copy of its card. Main thread only.
class BrowserNodeModel : public QObject {
    Q_OBJECT
public:
    // Takes its engine from the installed factory; without one the card loads nothing.
    BrowserNodeModel(const std::optional<QUrl>& initialURL, bool defersInitialNavigation,
                     bool supportsAutomatedMediaPlayback);
    // With the given engine (tests) and clock.
    BrowserNodeModel(std::unique_ptr<BrowserEngine> engine, const std::optional<QUrl>& initialURL,
                     bool defersInitialNavigation, bool supportsAutomatedMediaPlayback, Clock& clock = Clock::system());
    ~BrowserNodeModel() override;

    const QUuid id = QUuid::createUuid();
    const bool supportsAutomatedMediaPlayback;
    const bool defersInitialNavigation;

    // Null when no engine was installed.
    BrowserEngine* engine() const { return m_engine.get(); }

    // The default search engine's home page (a new card's start page) and its results page.
    static QUrl searchHomePage();
    // The destination typed text stands for: an address, "https://" before a dotted name, or a
    // web search for text with a space or without a dot. None for empty or unusable text.
    static std::optional<QUrl> destination(const QString& text);

    // --- What the card view shows; `changed` says when any of it changed.
    // The web view's current absolute address; without one, the address text.
    QString currentURLString() const;
    const QString& addressText() const { return m_addressText; }
    void setAddressText(const QString& text);
    // Why the card last refused a page it was sent to, for the line under the address field;
    // empty once a navigation starts.
    const QString& addressRefusal() const { return m_addressRefusal; }
    // The title of the page the card shows; "Browser" until a page gives its own.
    const QString& pageTitle() const { return m_pageTitle; }
    // A main-frame navigation is loading.
    bool isLoading() const { return m_isLoading; }
    // Why the last load showed no page (the engine's words: offline, a name that does not
    // resolve, a refused connection); none once a load starts again or a page commits.
    const std::optional<QString>& unreachableReason() const { return m_unreachableReason; }
    bool canGoBack() const;
    bool canGoForward() const;

    // --- The card's own navigations: each begins an independent intent. True says only
    // that the engine started it; the receipt says where it arrived. A cancelled token
    // starts nothing.
    bool navigate(const QString& text, EffectCancellationToken* token);
    bool reload(EffectCancellationToken* token);
    bool goBack(EffectCancellationToken* token);
    bool goForward(EffectCancellationToken* token);
    // Waits (about 12 s at most) until the navigation started for `requestedURL` committed to
    // an allowed https page; `sourceGeneration` is the navigation generation read before it
    // was started. Never "failed": "succeeded" with verified true, or "uncertain".
    QCoro::Task<QJsonObject> awaitDirectNavigationReceipt(QString requestedURL, quint64 sourceGeneration,
                                                          std::shared_ptr<const EffectCancellationToken> token);
    // Reads the visible search box of the results page back and re-stamps the receipt of
    // the search navigation with the verdict and "browser_search_verified".
    QCoro::Task<QJsonObject> verifySearchResult(QString query, QJsonObject navigationResult,
                                                std::shared_ptr<const EffectCancellationToken> token);
    // The frame of every navigation the card starts itself: a new independent intent, the
    // authority registered for `expectedURL`, `start` run; when it starts nothing the
    // authority is revoked and the intent restored. Whether a navigation started.
    bool performIndependentNavigation(const std::optional<QString>& expectedURL, const std::function<bool()>& start);
    // Loads `address` as the card's own navigation (`performIndependentNavigation`, the field
    // showing it), inside the token's perform-if-active section: none when the token was
    // cancelled first, false when the engine did not take the load.
    std::optional<bool> loadIndependently(const QUrl& address, const EffectCancellationTokenPtr& token);

    // --- Navigation ownership.
    quint64 beginNavigationIntent(const ProgrammaticNavigationIntentOwner& owner);
    // Ends the play request in progress in favour of an independent action; with
    // `preserveNavigationIntent` false it also begins a revoked intent for it.
    void supersedeYouTubePlaybackForIndependentBrowserAction(bool preserveNavigationIntent);
    const BrowserNavigationState& navigationState() const { return m_navigation; }
    BrowserNavigationState& navigationState() { return m_navigation; }

    // --- YouTube playback's state and its navigation ownership records.
    const YouTubePlaybackState& youtubePlayback() const { return m_youtube; }
    YouTubePlaybackState& youtubePlayback() { return m_youtube; }
    // The play request that is active now.
    const std::optional<QUuid>& youtubePlaybackRequestID() const { return m_youtube.requestID; }
    bool pendingYouTubeAutoplay() const { return m_youtube.pendingAutoplay; }
    const YouTubeNavigationOwnerships& youtubeNavigationOwnerships() const { return m_ownerships; }
    void registerYouTubeNavigationOwnership(const QUuid& requestID,
                                            const QList<RequestedMediaIdentityPolicy::CatalogIdentity>& identities);
    void pruneYouTubeNavigationOwnerships();
    void markYouTubeNavigationOwnershipCancelled(const QUuid& requestID);
    void setYouTubeSelectionReceipt(const QUuid& requestID, const std::optional<QString>& expectedVideoID,
                                    bool enqueued);
    // The request whose records claim a navigation to `url`; none while the owner is independent.
    std::optional<QUuid> youtubeRequestOwningNavigation(const QUrl& url);
    // Only the request `owner` names, when its record claims `url`.
    std::optional<QUuid> youtubeRequestOwningNavigation(const QUrl& url,
                                                        const ProgrammaticNavigationIntentOwner& owner);
    // `owner` (the current owner when none) is the cleanup of the request and `url` one of its
    // results pages.
    bool cleanupNavigationBelongsToRequest(const QUuid& requestID, const QUrl& url,
                                           const std::optional<ProgrammaticNavigationIntentOwner>& owner);
    // Enters the autoplay run once the active play request's first results page is shown;
    // called after every finished navigation.
    void runAutoplayIfPending();
    // --- Playing a requested video (`YouTubePlayback`).
    std::optional<QUuid> searchAndPlayYouTube(const YouTubePlayRequest& request);
    QCoro::Task<QJsonObject> verifyYouTubePlayback(QUuid requestID, QString query);
    QCoro::Task<YouTubeCancellationOutcome> cancelYouTubePlayback(QUuid requestID);
    QCoro::Task<OwnedMediaPauseOutcome> pauseOwnedMedia(QString expectedURL, quint64 expectedGeneration);
    // The site's results page of one reading of the request.
    static std::optional<QUrl> youtubeSearchURL(const RequestedMediaIdentityPolicy::CatalogIdentity& identity);
    // Forgets the record of a request whose start did not happen.
    void removeYouTubeNavigationOwnership(const QUuid& requestID);
    // The card shows a play request's search under way: its title and address.
    void showYouTubeSearch(const QString& title, const QString& address);
    Clock& clock() const { return m_clock; }
    // A media request in comparison form: folded, letters and digits only, run together.
    static QString canonicalMediaRequest(const QString& text);
    // One entry of a results page's list is the result with `expectedVideoID` and the
    // requested title and artist.
    static bool youtubeCandidate(const QJsonObject& candidate, const QString& expectedVideoID, const QString& title,
                                 const std::optional<QString>& artist);
    // Logs one answer of playback's start probe ("first" or "second"); an unreadable one as missing.
    static void logYouTubePlaybackStartProbe(const std::optional<QString>& result, const QString& phase);

    // --- Page reading and automation (the page's script bridge and reader). Without an
    // installed automation nothing binds and nothing is read.
    using PageLink = BrowserPageLink;
    // A complete JSON string literal of `text`, quotes included: the only way values enter a script.
    static QString jsonString(const QString& text);
    // The numbered links of the last reading, kept in step with it: a reading is kept whole
    // through `setLastPageReading`, never in part.
    const BrowserPageReadState& pageReadState() const { return m_pageRead; }
    void setAutomation(std::shared_ptr<BrowserPageAutomation> automation) { m_automation = std::move(automation); }
    BrowserPageAutomation* automation() const { return m_automation.get(); }
    // The card's own page automation with its full tool results; none when another was installed.
    BrowserCardPageAutomation* pageAutomation() const;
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
    // Keeps a reading as the card's last one, its numbered links included.
    void setLastPageReading(std::optional<BrowserPageReading> reading);

    // --- Scripts for the canvas store's audio control and workspace snapshots.
    // Runs a script in the page's world without waiting for its result.
    void runPageScript(const QString& script);
    // Evaluates a script in the automation world; `done` gets its result once (an invalid
    // value when it failed or the card has no engine).
    void evaluateInAutomationWorld(const QString& script, std::function<void(const QVariant& result)> done);

    // Retires the model when its card is removed: playback stops for good, in order.
    void teardown();
    bool isTornDown() const { return m_isTornDown; }

Q_SIGNALS:
    void changed();

private:
    friend class BrowserNavigationDelegate;

    bool startIndependent(EffectCancellationToken* token, const std::function<bool()>& operation);
    void setLoading(bool loading);
    void setPageTitle(const QString& title);
    void clearPageReading();
    // A destination was refused: the field is told why and names the page shown again.
    void refuseAddress(const QString& reason);
    void clearAddressRefusal();

    Clock& m_clock;
    std::unique_ptr<BrowserEngine> m_engine;
    std::unique_ptr<BrowserNavigationDelegate> m_delegate;
    QString m_addressText;
    QString m_pageTitle = QStringLiteral("Browser");
    QString m_addressRefusal;
    bool m_isLoading = false;
    std::optional<QString> m_unreachableReason;
    BrowserNavigationState m_navigation;
    BrowserPageReadState m_pageRead;
    YouTubePlaybackState m_youtube;
    YouTubeNavigationOwnerships m_ownerships;
    std::shared_ptr<BrowserPageAutomation> m_automation;
    std::optional<BrowserPageReading> m_lastReading;
    bool m_isTornDown = false;
};

}  // namespace qm
