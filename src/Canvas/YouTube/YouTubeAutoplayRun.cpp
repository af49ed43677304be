#include "Canvas/YouTube/YouTubeAutoplayRun.h"

#include <chrono>
#include <map>
#include <utility>

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include "Canvas/Browser/Card/BrowserNodeModel.h"
#include "Canvas/Browser/Engine/BrowserEngine.h"
#include "Canvas/Browser/Page/BrowserScriptBridge.h"
#include "Canvas/YouTube/YouTubePageScripts.h"
#include "Canvas/YouTube/YouTubePlayback.h"
#include "Canvas/YouTube/YouTubePlaybackPolicy.h"

namespace qm {

namespace {

using namespace std::chrono_literals;
using RunMatch = MediaCatalogResolutionPolicy::Match;

constexpr Nanoseconds kRunInitialWait = 700ms;
constexpr Nanoseconds kRunOpenedPageCheck = 100ms;
constexpr int kRunOpenedPageChecks = 50;
constexpr Nanoseconds kRunOpenedPageSettle = 450ms;
constexpr Nanoseconds kRunReadRetry = 250ms;
constexpr qsizetype kRunObservedLimit = 8;

const QString kRowAmbiguousTitle = QStringLiteral(
    "YouTube found multiple distinct exact results for that title. Ask for the artist or another identifying detail "
    "before playing anything.");
const QString kRowSearchIncomplete = QStringLiteral(
    "YouTube could not independently search every exact reading of the request, so Quillmere did not start playback.");
const QString kRowAmbiguousReadings = QStringLiteral(
    "YouTube showed distinct exact matches for different readings of the user's media words. Ask which title/artist "
    "they meant before playing anything.");
const QString kRowNoMatch = QStringLiteral(
    "No visible YouTube result had one unambiguous requested media identity, so Quillmere did not start playback.");
const QString kRowNoStableIdentity =
    QStringLiteral("The resolved YouTube result had no stable video identity, so Quillmere did not start playback.");
const QString kRowDisappeared = QStringLiteral(
    "The exact resolved YouTube result disappeared before selection, so Quillmere did not start playback.");
const QString kRowNotCanonical =
    QStringLiteral("The selected YouTube video identity could not be canonicalized safely.");
const QString kRowChanged = QStringLiteral(
    "The verified YouTube result changed before it could be selected, so Quillmere did not start playback.");

QString runAbsolute(const BrowserNodeModel& card) {
    BrowserEngine* engine = card.engine();
    return engine ? engine->url().toString(QUrl::FullyEncoded) : QString();
}

bool runShowsResultsOf(const BrowserNodeModel& card, const QString& query) {
    const QString address = runAbsolute(card);
    return !address.isEmpty() && YouTubePlaybackPolicy::isYouTubeSearchURL(address, query);
}

// The script's JSON text as a non-empty list of objects; none for anything else.
std::optional<QList<QJsonObject>> runCandidateItems(const std::optional<QVariant>& answer) {
    if (!answer || answer->typeId() != QMetaType::QString) return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(answer->toString().toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray() || document.array().isEmpty())
        return std::nullopt;
    QList<QJsonObject> items;
    for (const QJsonValue& value : document.array()) {
        if (!value.isObject()) return std::nullopt;
        items.append(value.toObject());
    }
    return items;
}

struct RunEntry {
    QJsonObject item;
    QString videoID;
};

QString runString(const QJsonObject& item, const char* key) { return item.value(QLatin1String(key)).toString(); }

// The exact-title results of one page for one identity, then narrowed by channel.
struct RunPool {
    QList<RunEntry> entries;
    bool byArtistChannel = false;
    std::optional<QString> poolChannel;
};

RunPool runPool(const QList<QJsonObject>& items, const RequestedMediaIdentityPolicy::CatalogIdentity& identity,
                const QString& intent) {
    QList<RunEntry> titled;
    for (const QJsonObject& item : items) {
        if (!item.value(QStringLiteral("title")).isString() || !item.value(QStringLiteral("href")).isString()) continue;
        const std::optional<QString> id = YouTubePlaybackPolicy::videoID(runString(item, "href"));
        if (!id || !YouTubePlaybackPolicy::matches(identity.title, identity.artist, runString(item, "title"))) continue;
        titled.append(RunEntry{item, *id});
    }
    QList<RunEntry> channel;
    QList<RunEntry> spoken;
    const QStringList artistWords =
        identity.artist ? YouTubePlaybackPolicy::normalizedWords(*identity.artist) : QStringList();
    for (const RunEntry& entry : titled) {
        const QJsonValue name = entry.item.value(QStringLiteral("channel"));
        if (!name.isString()) continue;
        if (identity.artist) {
            const std::optional<QString> canonical = YouTubePlaybackPolicy::canonicalChannelName(name.toString());
            if (!artistWords.isEmpty() && canonical &&
                YouTubePlaybackPolicy::normalizedWords(*canonical) == artistWords)
                channel.append(entry);
        } else if (YouTubePlaybackPolicy::userIntentExplicitlyNamesChannel(name.toString(), intent, identity.title)) {
            spoken.append(entry);
        }
    }
    qCInfo(youtubePlaybackLog, "candidate_match title=%ld channel=%ld spoken_channel=%ld selected_pool=%ld",
           long(titled.size()), long(channel.size()), long(spoken.size()),
           long(!channel.isEmpty()  ? channel.size()
                : !spoken.isEmpty() ? spoken.size()
                                    : titled.size()));
    if (!channel.isEmpty()) return RunPool{channel, true, std::nullopt};
    if (spoken.isEmpty()) return RunPool{titled, false, std::nullopt};
    QSet<QString> names;
    for (const RunEntry& entry : spoken) {
        if (const auto canonical = YouTubePlaybackPolicy::canonicalChannelName(runString(entry.item, "channel")))
            names.insert(*canonical);
    }
    return RunPool{spoken, false, names.size() == 1 ? std::optional(*names.begin()) : std::nullopt};
}

}  // namespace

struct YouTubeAutoplayRun::Working {
    std::map<QString, CandidatePage> pageCache;
    QStringList observedTitles;
    std::map<QString, QJsonObject> itemsByVideo;
    QList<RunMatch> matches;
};

void YouTubeAutoplayRun::start(QPointer<BrowserNodeModel> card, Inputs inputs) {
    run(std::move(card), std::move(inputs));
}

bool YouTubeAutoplayRun::requestIsCurrent(const BrowserNodeModel& card, const Inputs& inputs) {
    const YouTubePlaybackState& state = card.youtubePlayback();
    if (state.requestID != inputs.requestID || state.query != inputs.query) return false;
    return !state.cancellationToken || !state.cancellationToken->isCancelled();
}

QJsonObject YouTubeAutoplayRun::failure(const QString& error, const std::optional<QString>& requested, bool ambiguous,
                                        const std::optional<QStringList>& observedCandidates) {
    QJsonObject result{{QStringLiteral("status"), QStringLiteral("failed")},
                       {QStringLiteral("verified"), false},
                       {QStringLiteral("identity_mismatch"), true},
                       {QStringLiteral("error"), error}};
    if (ambiguous) result.insert(QStringLiteral("ambiguous_identity"), true);
    if (requested) result.insert(QStringLiteral("requested"), *requested);
    if (observedCandidates)
        result.insert(QStringLiteral("observed_candidates"),
                      QJsonArray::fromStringList(observedCandidates->mid(0, kRunObservedLimit)));
    return result;
}

void YouTubeAutoplayRun::writeFailure(BrowserNodeModel& card, const Inputs& inputs, QJsonObject result) {
    if (!requestIsCurrent(card, inputs)) return;
    card.youtubePlayback().selectionError = std::move(result);
}

bool YouTubeAutoplayRun::openResultsPage(BrowserNodeModel& card, const Inputs& inputs,
                                         const CatalogIdentity& identity) {
    const YouTubePlaybackState& state = card.youtubePlayback();
    if (state.requestID != inputs.requestID || state.query != inputs.query) return false;
    const std::optional<QUrl> results = YouTubePlayback::searchURL(identity);
    BrowserEngine* engine = card.engine();
    if (!results || !engine) return false;
    const ProgrammaticNavigationIntentOwner owner = ProgrammaticNavigationIntentOwner::youtube(inputs.requestID);
    const quint64 epoch = card.beginNavigationIntent(owner);
    const QString address = results->toString(QUrl::FullyEncoded);
    const ProgrammaticNavigationAuthorityBinding binding =
        card.navigationState().programmaticNavigationAuthorities.submit(address, epoch, owner, inputs.requestID);
    if (engine->load(*results)) {
        card.setAddressText(address);
        return true;
    }
    card.navigationState().programmaticNavigationAuthorities.revoke(binding);
    return false;
}

QCoro::Task<std::optional<YouTubeAutoplayRun::CandidatePage>> YouTubeAutoplayRun::collectCandidates(
    QPointer<BrowserNodeModel> card, Inputs inputs, quint64 startGeneration, CatalogIdentity identity, bool navigate) {
    if (!card) co_return std::nullopt;
    Clock& clock = card->clock();
    const auto withinDeadline = [&] { return clock.uptime() < inputs.deadline; };
    if (!withinDeadline()) co_return std::nullopt;
    const QString query = YouTubePlayback::searchQuery(identity);
    quint64 expected = startGeneration;
    if (navigate) {
        if (!YouTubePlayback::searchURL(identity)) co_return std::nullopt;
        const quint64 before = card->navigationState().navigationGeneration;
        const EffectCancellationTokenPtr token = card->youtubePlayback().cancellationToken;
        const auto opening = [&] { return openResultsPage(*card, inputs, identity); };
        const bool opened = token ? token->performIfActiveReturning(opening).value_or(false) : opening();
        if (!opened) co_return std::nullopt;
        bool recognised = false;
        for (int check = 0; check < kRunOpenedPageChecks && !recognised; ++check) {
            auto waiting = clock.sleep(kRunOpenedPageCheck);
            co_await waiting;
            if (!card || !withinDeadline() || !requestIsCurrent(*card, inputs)) co_return std::nullopt;
            const quint64 generation = card->navigationState().navigationGeneration;
            if (generation > before && !card->isLoading() && runShowsResultsOf(*card, query)) {
                auto settling = clock.sleep(kRunOpenedPageSettle);
                co_await settling;
                if (!card) co_return std::nullopt;
                expected = generation;
                recognised = true;
            }
        }
        if (!recognised) co_return std::nullopt;
    }
    bool loggedMismatch = false;
    while (card && withinDeadline()) {
        const bool current = requestIsCurrent(*card, inputs);
        const bool sameGeneration = card->navigationState().navigationGeneration == expected;
        const bool onResults = runShowsResultsOf(*card, query);
        if (!current || !sameGeneration) {
            qCInfo(youtubePlaybackLog, "candidate_guard deadline=1 request=%ld generation=%ld search=%ld",
                   long(current), long(sameGeneration), long(onResults));
            co_return std::nullopt;
        }
        if (onResults) {
            auto reading = BrowserScriptBridge::evaluate(card->engine(), YouTubePageScripts::candidates(),
                                                         BrowserEngine::automationWorld);
            const std::optional<QVariant> answer = co_await reading;
            if (!card) co_return std::nullopt;
            if (const std::optional<QList<QJsonObject>> items = runCandidateItems(answer)) {
                if (requestIsCurrent(*card, inputs) && withinDeadline() &&
                    card->navigationState().navigationGeneration == expected)
                    co_return CandidatePage{*items, expected};
                co_return std::nullopt;
            }
        } else if (!loggedMismatch) {
            qCInfo(youtubePlaybackLog, "candidate_wait transient_search_mismatch=1");
            loggedMismatch = true;
        }
        auto retrying = clock.sleep(kRunReadRetry);
        co_await retrying;
    }
    co_return std::nullopt;
}

QCoro::Task<> YouTubeAutoplayRun::run(QPointer<BrowserNodeModel> card, Inputs inputs) {
    if (!card) co_return;
    Clock& clock = card->clock();
    auto waiting = clock.sleep(kRunInitialWait);
    co_await waiting;
    if (!card || !requestIsCurrent(*card, inputs) || clock.uptime() >= inputs.deadline) co_return;
    const quint64 startGeneration = card->navigationState().navigationGeneration;
    Working working;
    for (qsizetype index = 0; index < inputs.identities.size(); ++index) {
        const CatalogIdentity identity = inputs.identities.at(index);
        const QString query = YouTubePlayback::searchQuery(identity);
        CandidatePage page;
        if (const auto cached = working.pageCache.find(query); cached != working.pageCache.end()) {
            qCInfo(youtubePlaybackLog, "candidate_page reuse=1 candidates=%ld", long(cached->second.items.size()));
            if (!requestIsCurrent(*card, inputs)) co_return;
            page = cached->second;
        } else {
            const bool navigate = index != 0 && !runShowsResultsOf(*card, query);
            auto collecting = collectCandidates(card, inputs, startGeneration, identity, navigate);
            const std::optional<CandidatePage> collected = co_await collecting;
            if (!card) co_return;
            if (!collected) {
                writeFailure(*card, inputs, failure(kRowSearchIncomplete, inputs.query, false, std::nullopt));
                co_return;
            }
            working.pageCache.insert_or_assign(query, *collected);
            qCInfo(youtubePlaybackLog, "candidate_page reuse=0 candidates=%ld", long(collected->items.size()));
            if (!requestIsCurrent(*card, inputs)) co_return;
            page = *collected;
        }
        for (const QJsonObject& item : page.items.mid(0, 3)) {
            if (item.value(QStringLiteral("title")).isString()) working.observedTitles.append(runString(item, "title"));
        }
        const RunPool pool = runPool(page.items, identity, inputs.authoritativeIntent);
        const std::optional<QString> requestedArtist = pool.byArtistChannel ? identity.artist : pool.poolChannel;
        QStringList ids;
        for (const RunEntry& entry : pool.entries) ids.append(entry.videoID);
        if (YouTubePlaybackPolicy::titleOnlyCandidatesAreAmbiguous(requestedArtist, ids)) {
            writeFailure(*card, inputs, failure(kRowAmbiguousTitle, inputs.query, true, std::nullopt));
            co_return;
        }
        if (pool.entries.isEmpty()) continue;
        const RunEntry& first = pool.entries.first();
        working.itemsByVideo.try_emplace(first.videoID, first.item);
        working.matches.append(RunMatch{
            first.videoID, CatalogIdentity{identity.title, pool.poolChannel ? pool.poolChannel : identity.artist}});
    }
    const MediaCatalogResolutionPolicy::Decision decision = MediaCatalogResolutionPolicy::resolve(working.matches);
    const char* outcome = decision.kind == MediaCatalogResolutionPolicy::Decision::Kind::resolved    ? "resolved"
                          : decision.kind == MediaCatalogResolutionPolicy::Decision::Kind::ambiguous ? "ambiguous"
                                                                                                     : "none";
    qCInfo(youtubePlaybackLog, "catalog_decision matches=%ld result=%s", long(working.matches.size()), outcome);
    if (decision.kind == MediaCatalogResolutionPolicy::Decision::Kind::ambiguous) {
        writeFailure(*card, inputs, failure(kRowAmbiguousReadings, inputs.query, true, std::nullopt));
        co_return;
    }
    const auto item =
        decision.match ? working.itemsByVideo.find(decision.match->providerID) : working.itemsByVideo.end();
    if (item == working.itemsByVideo.end()) {
        writeFailure(*card, inputs, failure(kRowNoMatch, inputs.query, false, working.observedTitles));
        co_return;
    }
    const QJsonValue href = item->second.value(QStringLiteral("href"));
    if (!href.isString() || !YouTubePlaybackPolicy::videoID(href.toString())) {
        writeFailure(*card, inputs, failure(kRowNoStableIdentity, inputs.query, false, std::nullopt));
        co_return;
    }
    auto selecting = select(card, inputs, startGeneration, *decision.match, working.observedTitles);
    co_await selecting;
}

QCoro::Task<> YouTubeAutoplayRun::select(QPointer<BrowserNodeModel> card, Inputs inputs, quint64 startGeneration,
                                         MediaCatalogResolutionPolicy::Match match, QStringList observedTitles) {
    const CatalogIdentity resolved = match.identity;
    const QString videoID = match.providerID;
    const bool navigate = !runShowsResultsOf(*card, YouTubePlayback::searchQuery(resolved));
    auto collecting = collectCandidates(card, inputs, startGeneration, resolved, navigate);
    const std::optional<CandidatePage> rebound = co_await collecting;
    qCInfo(youtubePlaybackLog, "rebound candidates=%ld", rebound ? long(rebound->items.size()) : -1L);
    if (!card || !requestIsCurrent(*card, inputs)) co_return;
    std::optional<QJsonObject> bound;
    if (rebound && card->clock().uptime() < inputs.deadline &&
        rebound->generation == card->navigationState().navigationGeneration) {
        for (const QJsonObject& candidate : rebound->items) {
            if (BrowserNodeModel::youtubeCandidate(candidate, videoID, resolved.title, resolved.artist)) {
                bound = candidate;
                break;
            }
        }
    }
    if (!bound) {
        writeFailure(*card, inputs, failure(kRowDisappeared, inputs.query, false, observedTitles));
        co_return;
    }
    const std::optional<QString> canonical = YouTubePlaybackPolicy::canonicalWatchURL(videoID);
    if (!canonical) {
        writeFailure(*card, inputs, failure(kRowNotCanonical, std::nullopt, false, std::nullopt));
        co_return;
    }

    // The expected video, the receipt and the request's own intent are in place before the
    // page can start navigating.
    std::optional<QCoro::Task<std::optional<QVariant>>> dispatched;
    const auto dispatch = [&] {
        YouTubePlaybackState& state = card->youtubePlayback();
        if (state.requestID != inputs.requestID || state.query != inputs.query || !card->engine()) return;
        state.expectedVideoID = videoID;
        card->setYouTubeSelectionReceipt(inputs.requestID, videoID, true);
        card->beginNavigationIntent(ProgrammaticNavigationIntentOwner::youtube(inputs.requestID));
        dispatched.emplace(BrowserScriptBridge::evaluate(
            card->engine(),
            YouTubePageScripts::selectResult(runString(*bound, "href"), runString(*bound, "title"), *canonical),
            BrowserEngine::automationWorld));
    };
    const EffectCancellationTokenPtr token = card->youtubePlayback().cancellationToken;
    if (token) {
        (void)token->performIfActive(dispatch);
    } else {
        dispatch();
    }
    if (!dispatched) co_return;
    const std::optional<QVariant> answer = co_await *dispatched;
    const std::optional<bool> scriptResult =
        answer && answer->typeId() == QMetaType::Bool ? std::optional(answer->toBool()) : std::nullopt;
    qCInfo(youtubePlaybackLog, "click_dispatch enqueued=1 callback_false=%ld", long(scriptResult == false));
    if (!card || !requestIsCurrent(*card, inputs)) co_return;
    YouTubePlaybackState& state = card->youtubePlayback();
    state.selectedVideoID = videoID;
    state.resolvedTitle = resolved.title;
    state.resolvedArtist = resolved.artist;
    if (scriptResult != false) co_return;
    state.expectedVideoID.reset();
    card->setYouTubeSelectionReceipt(inputs.requestID, std::nullopt, false);
    state.selectedVideoID.reset();
    state.resolvedTitle.reset();
    state.resolvedArtist.reset();
    writeFailure(*card, inputs, failure(kRowChanged, inputs.query, false, std::nullopt));
}

}  // namespace qm
