#include "Orchestrator/ScreenTools/MediaPlaybackTools.h"

#include <algorithm>
#include <chrono>

#include <QJsonArray>

#include "Canvas/Browser/Card/BrowserNodeModel.h"
#include "Canvas/Browser/Page/BrowserCardPageAutomation.h"
#include "Canvas/Store/CanvasStore.h"
#include "Canvas/YouTube/YouTubePlayback.h"
#include "Canvas/YouTube/YouTubePlaybackPolicy.h"
#include "Core/Media/RequestedMediaIdentityPolicy.h"
#include "Core/Stores/MemoryStore.h"
#include "Core/Tools/ToolName.h"
#include "Foundation/Runtime/Clock.h"
#include "Foundation/Text/DisplayText.h"
#include "Orchestrator/Gate/GateKeys.h"
#include "Orchestrator/Tools/ToolResults.h"
#include "Orchestrator/Tools/ToolRouter.h"

namespace qm {

namespace {

using namespace std::chrono_literals;

constexpr Nanoseconds kMediaPollPause = 500ms;
constexpr qsizetype kMediaTitleLimit = 240;
constexpr qsizetype kMediaAddressLimit = 2048;
constexpr qsizetype kMediaCandidateLimit = 8;

const QStringList kMediaNoCatalogQueries{
    "again", "it again", "this again", "that again", "the same thing again", "same thing again"};
const QStringList kMediaReplayPhrases{"play it again", "play this again", "play that again", "play again",
                                      "replay",        "restart",         "start over",      "from the beginning",
                                      "from the start"};

QString mediaNormalized(const QString& text) { return text.toLower().simplified(); }

QJsonObject mediaError(const QString& message) { return QJsonObject{{GateKeys::kError, message}}; }

QString mediaCleanText(const QString& text, qsizetype limit) {
    // Line breaks become spaces first, so words on two lines stay two words.
    return DisplayText::leadingGraphemes(DisplayText::withoutControlOrBidiCharacters(DisplayText::singleLine(text)),
                                         limit);
}

std::shared_ptr<BrowserNodeModel> mediaBrowserModel(const CanvasNode& node) {
    const auto* browser = std::get_if<BrowserNodeContent>(&node.content);
    return browser ? browser->model : nullptr;
}

QString mediaCurrentAddress(const BrowserNodeModel& model) { return model.currentURLString(); }

bool mediaOnVideoSite(const QString& address) {
    const QString host = QUrl(address).host().toLower();
    const QString domain = YouTubePlaybackPolicy::siteDomain().toLower();
    return !host.isEmpty() && (host == domain || host.endsWith(QLatin1Char('.') + domain));
}

bool mediaBlank(const QString& address) {
    const auto trimmed = [](QString text) {
        while (text.startsWith(u'/')) text.remove(0, 1);
        while (text.endsWith(u'/')) text.chop(1);
        return text;
    };
    const QString blank = trimmed(address);
    const QString home = trimmed(BrowserNodeModel::searchHomePage().toString());
    QString plainHome = home;
    plainHome.replace(0, 5, QStringLiteral("http"));
    return blank.isEmpty() || blank == QStringLiteral("about:blank") || blank == home || blank == plainHome;
}

}  // namespace

MediaPlaybackTools::MediaPlaybackTools(Services services)
    : m_services(std::move(services)), m_canvas(m_services.canvas) {}

void MediaPlaybackTools::install(ToolRouter& router) {
    if (!m_services.canvas) return;
    router.setHandler(ToolName::playMedia,
                      [this](QJsonObject args, ToolExecutionContext context, EffectCancellationTokenPtr token) {
                          return playMedia(std::move(args), context.userIntent, std::move(token));
                      });
}

QJsonObject MediaPlaybackTools::cleanedForModel(QJsonObject result) {
    for (const char* key : {"title", "requested", "note", "error"}) {
        const QJsonValue value = result.value(QLatin1String(key));
        if (value.isString()) result.insert(QLatin1String(key), mediaCleanText(value.toString(), kMediaTitleLimit * 4));
    }
    if (result.value(QStringLiteral("title")).isString())
        result.insert(QStringLiteral("title"),
                      mediaCleanText(result.value(QStringLiteral("title")).toString(), kMediaTitleLimit));
    if (result.value(QStringLiteral("url")).isString())
        result.insert(QStringLiteral("url"),
                      mediaCleanText(result.value(QStringLiteral("url")).toString(), kMediaAddressLimit));
    const QJsonValue candidates = result.value(QStringLiteral("observed_candidates"));
    if (candidates.isArray()) {
        QJsonArray cleaned;
        for (const QJsonValue& candidate : candidates.toArray()) {
            if (cleaned.size() == kMediaCandidateLimit) break;
            if (candidate.isString()) cleaned.append(mediaCleanText(candidate.toString(), kMediaTitleLimit));
        }
        result.insert(QStringLiteral("observed_candidates"), cleaned);
    }
    return result;
}

std::optional<MediaPlaybackTools::ChosenCard> MediaPlaybackTools::chosenCard(const EffectCancellationTokenPtr& token,
                                                                             QJsonObject& refusal) {
    const CanvasNode* onSite = nullptr;
    const CanvasNode* blank = nullptr;
    for (const CanvasNode& node : m_canvas->nodes()) {
        const std::shared_ptr<BrowserNodeModel> model = mediaBrowserModel(node);
        if (!model || !model->supportsAutomatedMediaPlayback) continue;
        const QString address = mediaCurrentAddress(*model);
        if (!onSite && mediaOnVideoSite(address)) onSite = &node;
        if (mediaBlank(address) && (!blank || node.z > blank->z)) blank = &node;
    }
    const CanvasNode* chosen = onSite ? onSite : blank;
    if (chosen) return ChosenCard{chosen->id, mediaBrowserModel(*chosen)};
    std::optional<CanvasNode> created;
    const QPointer<CanvasStore> canvas = m_canvas;
    if (const std::optional<QString> memory = canvas->browserCardRefusal()) {
        refusal = QJsonObject{{GateKeys::kError, *memory}, {QStringLiteral("status"), QStringLiteral("failed")}};
        return std::nullopt;
    }
    const bool committed =
        token->performIfActive([&] { created = canvas->addBrowserCommitted(std::nullopt, std::nullopt, true, true); });
    if (!committed || !created) {
        refusal = ToolResults::cancelledBeforeLocalCommit();
        return std::nullopt;
    }
    const std::shared_ptr<BrowserNodeModel> model = mediaBrowserModel(*created);
    if (!model) {
        refusal = QJsonObject{{GateKeys::kError, QStringLiteral("The YouTube browser panel was unavailable.")},
                              {QStringLiteral("status"), QStringLiteral("failed")}};
        return std::nullopt;
    }
    return ChosenCard{created->id, model};
}

QCoro::Task<QJsonObject> MediaPlaybackTools::replay(EffectCancellationTokenPtr token) {
    for (const CanvasNode& node : m_canvas->nodes()) {
        const std::shared_ptr<BrowserNodeModel> model = mediaBrowserModel(node);
        if (!model || !model->supportsAutomatedMediaPlayback) continue;
        const QString address = mediaCurrentAddress(*model);
        if (!YouTubePlaybackPolicy::videoID(address)) continue;
        m_canvas->bringToFront(node.id);
        BrowserCardPageAutomation* automation = model->pageAutomation();
        if (!automation) break;
        auto restarting = automation->pageMedia(QStringLiteral("restart"), address,
                                                qint64(model->navigationState().navigationGeneration), token);
        co_return co_await restarting;
    }
    co_return QJsonObject{{QStringLiteral("status"), QStringLiteral("failed")},
                          {QStringLiteral("verified"), false},
                          {GateKeys::kError, QStringLiteral("There is no current canvas video to replay. Quillmere did "
                                                            "not turn the deictic replay request into a catalog "
                                                            "search.")}};
}

QJsonObject MediaPlaybackTools::cancellationResult(const YouTubeCancellationOutcome& outcome) {
    if (!outcome.selectionMayHaveCommitted)
        return QJsonObject{{QStringLiteral("status"), QStringLiteral("cancelled")},
                           {QStringLiteral("verified"), false},
                           {QStringLiteral("note"),
                            QStringLiteral("YouTube playback was cancelled before a verified video started.")}};
    const QString detail =
        outcome.safetyPauseVerified ? QStringLiteral("The exact owned page reported its media paused.")
        : outcome.safetyPauseAttempted
            ? QStringLiteral(
                  "A pause was requested only on the exact owned page, but its postcondition was not verified.")
        : outcome.lateNavigationRevoked
            ? QStringLiteral(
                  "The request's exact pending YouTube destination was revoked, so a late JavaScript click "
                  "or DNS response cannot start it after cancellation.")
            : QStringLiteral(
                  "The browser surface had already moved to a newer action, so the old request did not "
                  "touch it.");
    return QJsonObject{{QStringLiteral("status"), QStringLiteral("uncertain")},
                       {QStringLiteral("verified"), false},
                       {QStringLiteral("partial_changes_possible"), true},
                       {QStringLiteral("side_effect_may_have_started"), true},
                       {QStringLiteral("safety_pause_verified"), outcome.safetyPauseVerified},
                       {QStringLiteral("note"), QStringLiteral("The YouTube result click was already enqueued when the "
                                                               "request was interrupted. ") +
                                                    detail +
                                                    QStringLiteral(" Quillmere will not claim that no media state "
                                                                   "changed.")}};
}

QCoro::Task<QJsonObject> MediaPlaybackTools::playMedia(QJsonObject args, QString userIntent,
                                                       EffectCancellationTokenPtr token) {
    const QJsonValue queryValue = args.value(QStringLiteral("query"));
    const QJsonValue titleValue = args.value(QStringLiteral("title"));
    if (!queryValue.isString() || queryValue.toString().isEmpty() || !titleValue.isString() ||
        titleValue.toString().isEmpty())
        co_return mediaError(QStringLiteral("What should I play?"));
    const QString query = queryValue.toString();
    const QJsonValue artistValue = args.value(QStringLiteral("artist"));
    const std::optional<QString> artist = artistValue.isString() ? std::optional(artistValue.toString()) : std::nullopt;
    if (!token) token = std::make_shared<EffectCancellationToken>();
    if (token->isCancelled())
        co_return QJsonObject{{QStringLiteral("status"), QStringLiteral("cancelled")},
                              {QStringLiteral("verified"), false}};
    if (!m_canvas) co_return ToolResults::notAvailable();

    const QString words = mediaNormalized(userIntent);
    const bool replayAsked =
        std::ranges::any_of(kMediaReplayPhrases, [&](const QString& p) { return words.contains(p); });
    if (kMediaNoCatalogQueries.contains(mediaNormalized(query)) && replayAsked) {
        auto replaying = replay(token);
        const QJsonObject replayed = co_await replaying;
        co_return cleanedForModel(replayed);
    }

    QJsonObject refusal;
    const std::optional<ChosenCard> card = chosenCard(token, refusal);
    if (!card) co_return refusal;
    m_canvas->camera().focus(card->id);
    const std::weak_ptr<BrowserNodeModel> weak = card->model;

    const YouTubePlayRequest request{.query = query,
                                     .title = titleValue.toString(),
                                     .artist = artist,
                                     .catalogIdentities = RequestedMediaIdentityPolicy::decodeCatalogIdentities(
                                         args.value(GateKeys::kCatalogIdentities)),
                                     .authoritativeUserIntent = userIntent,
                                     .cancellationToken = token};
    const std::optional<QUuid> requestID = card->model->searchAndPlayYouTube(request);
    if (!requestID)
        co_return QJsonObject{{GateKeys::kError, QStringLiteral("The YouTube search could not be started.")},
                              {QStringLiteral("status"), QStringLiteral("failed")},
                              {QStringLiteral("failure_code"), QStringLiteral("youtube_search_unavailable")}};

    Clock& clock = *m_services.clock;
    QJsonObject last;
    for (int polls = 0; polls < maximumPolls;) {
        auto pausing = clock.sleep(kMediaPollPause);
        co_await pausing;
        const std::shared_ptr<BrowserNodeModel> model = weak.lock();
        if (!model) co_return cancellationResult(YouTubeCancellationOutcome{});
        if (token->isCancelled()) {
            auto cancelling = model->cancelYouTubePlayback(*requestID);
            const YouTubeCancellationOutcome cancelled = co_await cancelling;
            co_return cancellationResult(cancelled);
        }
        auto verifying = model->verifyYouTubePlayback(*requestID, query);
        last = co_await verifying;
        if (last.value(QStringLiteral("verified")) == QJsonValue(true)) {
            if (m_services.memory) {
                m_services.memory->recordHabit(QStringLiteral("music"), query.left(40), std::nullopt);
                m_services.memory->recordHabit(QStringLiteral("music-service"), QStringLiteral("YouTube"),
                                               std::nullopt);
            }
            co_return cleanedForModel(last);
        }
        if (last.value(QStringLiteral("identity_mismatch")) == QJsonValue(true)) co_return cleanedForModel(last);
        ++polls;
    }
    const std::shared_ptr<BrowserNodeModel> model = weak.lock();
    YouTubeCancellationOutcome outcome;
    if (model) {
        auto cancelling = model->cancelYouTubePlayback(*requestID);
        outcome = co_await cancelling;
    }
    last.insert(QStringLiteral("status"), QStringLiteral("uncertain"));
    last.insert(QStringLiteral("failure_code"), QStringLiteral("youtube_playback_timeout"));
    last.insert(QStringLiteral("verified"), false);
    last.insert(QStringLiteral("requested"), query);
    last.insert(QStringLiteral("selection_may_have_committed"), outcome.selectionMayHaveCommitted);
    last.insert(QStringLiteral("safety_pause_verified"), outcome.safetyPauseVerified);
    last.insert(QStringLiteral("late_navigation_revoked"), outcome.lateNavigationRevoked);
    last.insert(QStringLiteral("note"), QStringLiteral("The requested YouTube watch item did not reach verified, "
                                                       "non-ad durable audible playback within 30 seconds."));
    co_return cleanedForModel(last);
}

}  // namespace qm
