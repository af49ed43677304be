#include <chrono>

#include "Canvas/Browser/Card/BrowserNodeModel.h"
#include "Canvas/Browser/Engine/BrowserEngine.h"
#include "Canvas/YouTube/YouTubeAutoplayRun.h"
#include "Canvas/YouTube/YouTubePageScripts.h"
#include "Canvas/YouTube/YouTubePlayback.h"
#include "Canvas/YouTube/YouTubePlaybackPolicy.h"

namespace qm {

namespace {

using namespace std::chrono_literals;
using PlayIdentity = RequestedMediaIdentityPolicy::CatalogIdentity;

constexpr Nanoseconds kPlayRequestLifetime = 28s;
constexpr Nanoseconds kAutoplayProbeInterval = 100ms;

QString playAbsolute(const QUrl& url) { return url.toString(QUrl::FullyEncoded); }

// The given readings, or the query and the title/artist pair; repeats dropped, order kept.
QList<PlayIdentity> playDistinctIdentities(const YouTubePlayRequest& request) {
    QList<PlayIdentity> given = request.catalogIdentities;
    if (given.isEmpty())
        given = {PlayIdentity{request.query, std::nullopt}, PlayIdentity{request.title, request.artist}};
    QList<PlayIdentity> distinct;
    for (const PlayIdentity& identity : given) {
        if (!distinct.contains(identity)) distinct.append(identity);
    }
    return distinct;
}

// The identity the page already shown stands for: one whose title matches the page's, or
// the last verified one when this is that video asked for again in other words.
std::optional<PlayIdentity> playResolvedCurrentPage(const BrowserNodeModel& card, const QList<PlayIdentity>& identities,
                                                    const std::optional<QString>& currentVideoID,
                                                    const QString& query) {
    QString pageTitle = card.pageTitle();
    if (pageTitle.endsWith(QStringLiteral(" - YouTube"))) pageTitle.chop(QStringLiteral(" - YouTube").size());
    for (const PlayIdentity& identity : identities) {
        if (YouTubePlaybackPolicy::matches(identity.title, identity.artist, pageTitle)) return identity;
    }
    const YouTubePlaybackState& state = card.youtubePlayback();
    if (!currentVideoID || currentVideoID != state.lastVerifiedVideoID || !state.lastVerifiedQuery) return std::nullopt;
    if (BrowserNodeModel::canonicalMediaRequest(query) !=
        BrowserNodeModel::canonicalMediaRequest(*state.lastVerifiedQuery))
        return std::nullopt;
    if (!state.lastVerifiedResolvedTitle) return std::nullopt;
    return PlayIdentity{*state.lastVerifiedResolvedTitle, state.lastVerifiedResolvedArtist};
}

// The fields every start sets; the caller sets what differs between reuse and search.
void playAdopt(YouTubePlaybackState& state, const QUuid& id, const YouTubePlayRequest& request,
               const QList<PlayIdentity>& identities, Nanoseconds now) {
    state.requestID = id;
    state.query = request.query;
    state.title = request.title;
    state.artist = request.artist;
    state.catalogIdentities = identities;
    state.selectionError.reset();
    state.authoritativeIntent = request.authoritativeUserIntent;
    state.deadline = saturatingAdd(now, kPlayRequestLifetime);
    state.startAttempts = 0;
    state.reloadAttempts = 0;
    state.progressProof.reset();
    state.watchBindingProof.reset();
    state.cancellationToken = request.cancellationToken;
}

// Polls until the card shows the request's exact results page, then enters the run.
QCoro::Task<> playAutoplayProbe(QPointer<BrowserNodeModel> card, QUuid requestID, QString query) {
    if (!card) co_return;
    Clock& clock = card->clock();
    while (card) {
        const YouTubePlaybackState& state = card->youtubePlayback();
        const bool cancelled = state.cancellationToken && state.cancellationToken->isCancelled();
        if (state.requestID != requestID || !state.pendingAutoplay || cancelled || !state.deadline ||
            clock.uptime() >= *state.deadline) {
            qCInfo(youtubePlaybackLog, "autoplay_probe retired_before_exact_url=1");
            co_return;
        }
        BrowserEngine* engine = card->engine();
        if (engine && YouTubePlaybackPolicy::isYouTubeSearchURL(playAbsolute(engine->url()), query)) {
            qCInfo(youtubePlaybackLog, "autoplay_probe exact_url=1");
            YouTubePlayback::runAutoplayIfPending(*card);
            co_return;
        }
        auto sleeping = clock.sleep(kAutoplayProbeInterval);
        co_await sleeping;
    }
}

}  // namespace

QString YouTubePlayback::searchQuery(const CatalogIdentity& identity) {
    return identity.artist ? identity.title + QStringLiteral(" by ") + *identity.artist : identity.title;
}

std::optional<QUrl> YouTubePlayback::searchURL(const CatalogIdentity& identity) {
    const QString query = searchQuery(identity);
    if (query.trimmed().isEmpty()) return std::nullopt;
    // Everything but the unreserved characters escaped: "+" must reach the site as "%2B".
    const QString address = QStringLiteral("https://") + YouTubePlaybackPolicy::canonicalHost() +
                            QStringLiteral("/results?search_query=") +
                            QString::fromLatin1(QUrl::toPercentEncoding(query));
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    return url;
}

std::optional<QUuid> YouTubePlayback::searchAndPlay(BrowserNodeModel& card, const YouTubePlayRequest& request) {
    BrowserEngine* engine = card.engine();
    if (!engine || card.isTornDown()) return std::nullopt;
    const QList<CatalogIdentity> identities = playDistinctIdentities(request);
    if (identities.isEmpty()) return std::nullopt;
    const std::optional<QUrl> results = searchURL(identities.first());
    if (!results) return std::nullopt;
    qCInfo(youtubePlaybackLog, "request_start identities=%ld", long(identities.size()));

    const auto start = [&]() -> std::optional<QUuid> {
        const QUuid id = QUuid::createUuid();
        card.registerYouTubeNavigationOwnership(id, identities);
        YouTubePlaybackState& state = card.youtubePlayback();
        BrowserNavigationState& navigation = card.navigationState();
        const Nanoseconds now = card.clock().uptime();
        const std::optional<QUuid> previous = state.requestID;
        const std::optional<QString> currentVideoID = YouTubePlaybackPolicy::videoID(playAbsolute(engine->url()));
        const std::optional<CatalogIdentity> resolved =
            playResolvedCurrentPage(card, identities, currentVideoID, request.query);

        if (card.supportsAutomatedMediaPlayback && !card.isLoading() && currentVideoID && resolved) {
            if (previous && previous != id) card.markYouTubeNavigationOwnershipCancelled(*previous);
            card.beginNavigationIntent(ProgrammaticNavigationIntentOwner::youtube(id));
            playAdopt(state, id, request, identities, now);
            // The page already shown counts as navigated since the start.
            state.startGeneration = navigation.navigationGeneration == 0 ? 0 : navigation.navigationGeneration - 1;
            state.selectedVideoID = currentVideoID;
            state.expectedVideoID = currentVideoID;
            state.resolvedTitle = resolved->title;
            state.resolvedArtist = resolved->artist;
            state.reusesCurrentWatchPage = true;
            state.pendingAutoplay = false;
            card.setYouTubeSelectionReceipt(id, currentVideoID, false);
            qCInfo(youtubePlaybackLog, "request_reuse_exact_watch=1");
            return id;
        }

        const quint64 previousEpoch = navigation.navigationIntentEpoch;
        const ProgrammaticNavigationIntentOwner previousOwner = navigation.navigationIntentOwner;
        const quint64 epoch = card.beginNavigationIntent(ProgrammaticNavigationIntentOwner::youtube(id));
        const QString resultsAddress = playAbsolute(*results);
        const ProgrammaticNavigationAuthorityBinding binding = navigation.programmaticNavigationAuthorities.submit(
            resultsAddress, epoch, ProgrammaticNavigationIntentOwner::youtube(id), id);
        if (!engine->load(*results)) {
            navigation.programmaticNavigationAuthorities.revoke(binding);
            card.removeYouTubeNavigationOwnership(id);
            if (navigation.navigationIntentEpoch == epoch) {
                navigation.navigationIntentEpoch = previousEpoch;
                navigation.navigationIntentOwner = previousOwner;
            }
            return std::nullopt;
        }
        if (previous && previous != id) card.markYouTubeNavigationOwnershipCancelled(*previous);
        card.runPageScript(YouTubePageScripts::pageMediaPause());
        playAdopt(state, id, request, identities, now);
        // The results page's provisional start raises the generation past this.
        state.startGeneration = navigation.navigationGeneration;
        state.selectedVideoID.reset();
        state.expectedVideoID.reset();
        state.resolvedTitle.reset();
        state.resolvedArtist.reset();
        state.reusesCurrentWatchPage = false;
        state.pendingAutoplay = true;
        playAutoplayProbe(QPointer<BrowserNodeModel>(&card), id, searchQuery(identities.first()));
        card.showYouTubeSearch(QStringLiteral("Searching YouTube: ") + request.query, resultsAddress);
        return id;
    };
    if (!request.cancellationToken) return start();
    return request.cancellationToken->performIfActiveReturning(start).value_or(std::nullopt);
}

void YouTubePlayback::runAutoplayIfPending(BrowserNodeModel& card) {
    const YouTubePlaybackState& state = card.youtubePlayback();
    const std::optional<CatalogIdentity> identity =
        state.catalogIdentities.isEmpty() ? std::nullopt : std::optional(state.catalogIdentities.first());
    BrowserEngine* engine = card.engine();
    const bool urlMatch =
        identity && engine && !engine->url().isEmpty() &&
        YouTubePlaybackPolicy::isYouTubeSearchURL(playAbsolute(engine->url()), searchQuery(*identity));
    qCInfo(youtubePlaybackLog, "autoplay_entry pending=%ld identity=%ld url_match=%ld request=%ld",
           long(state.pendingAutoplay), long(identity.has_value()), long(urlMatch), long(state.requestID.has_value()));
    if (!state.pendingAutoplay || !urlMatch || !state.requestID) return;
    card.youtubePlayback().pendingAutoplay = false;
    YouTubeAutoplayRun::Inputs inputs{
        .requestID = *state.requestID,
        .query = state.query,
        .deadline = state.deadline.value_or(card.clock().uptime()),
        .identities = state.catalogIdentities,
        .authoritativeIntent = state.authoritativeIntent,
    };
    YouTubeAutoplayRun::start(QPointer<BrowserNodeModel>(&card), std::move(inputs));
}

}  // namespace qm
