#include "Canvas/Browser/Page/BrowserPageControls.h"

#include <chrono>
#include <cmath>

#include <QUrl>

#include "Canvas/Browser/Card/BrowserNodeModel.h"
#include "Canvas/Browser/Engine/BrowserEngine.h"
#include "Canvas/Browser/Page/BrowserLinkClicks.h"
#include "Canvas/Browser/Page/BrowserPageReader.h"
#include "Canvas/Browser/Page/BrowserScriptBridge.h"
#include "Canvas/Browser/Policy/BrowserAutomationResultPolicy.h"
#include "Canvas/Browser/Policy/BrowserNavigationPolicy.h"
#include "Canvas/YouTube/YouTubePlaybackPolicy.h"
#include "Foundation/Runtime/Clock.h"

using namespace std::chrono_literals;

namespace qm {

namespace {

constexpr auto kMediaSettlePause = 450ms;
constexpr int kMediaRepeatedCommands = 2;

const QString kControlsStatus = QStringLiteral("status");
const QString kControlsVerified = QStringLiteral("verified");

// An answer that names a refusal, or a status of its own, is not a reading.
bool controlsRefused(const QJsonObject& answer) {
    return answer.contains(QStringLiteral("error")) || answer.contains(kControlsStatus);
}

bool controlsPlays(const QString& action) { return action == u"play" || action == u"resume" || action == u"restart"; }

bool controlsOnVideoSite(const QString& address) {
    const QString host = QUrl(address).host().toLower();
    const QString site = YouTubePlaybackPolicy::siteDomain().toLower();
    return !host.isEmpty() && (host == site || host.endsWith(u'.' + site));
}

bool controlsMatches(const QString& action, const QJsonObject& reading) {
    if (action == u"pause") return reading.value(QStringLiteral("all_paused")) == QJsonValue(true);
    if (action == u"mute") return reading.value(QStringLiteral("all_muted")) == QJsonValue(true);
    if (action == u"unmute") return reading.value(QStringLiteral("all_unmuted")) == QJsonValue(true);
    return false;
}

std::optional<double> controlsNumber(const QJsonObject& reading, const QString& key) {
    const QJsonValue value = reading.value(key);
    if (!value.isDouble() || !std::isfinite(value.toDouble())) return std::nullopt;
    return value.toDouble();
}

// Playing in both readings, and the summed position moved on by at least 0.15 s between them.
bool controlsProgressed(const QString& action, const QJsonObject& first, const QJsonObject& second) {
    if (!controlsPlays(action)) return false;
    const auto playing = [](const QJsonObject& reading) {
        const std::optional<double> count = controlsNumber(reading, QStringLiteral("playing_count"));
        return count && *count >= 1;
    };
    const std::optional<double> before = controlsNumber(first, QStringLiteral("playback_position"));
    const std::optional<double> after = controlsNumber(second, QStringLiteral("playback_position"));
    return playing(first) && playing(second) && before && after && *after - *before >= 0.15;
}

}  // namespace

QCoro::Task<QJsonObject> BrowserPageControls::clickByText(QString expectedURL, qint64 generation, QString domToken,
                                                          std::optional<QString> expectedHref,
                                                          EffectCancellationTokenPtr token) {
    const QPointer<BrowserNodeModel> model = m_model;
    BrowserPageReader reader(model);
    auto guarding = reader.guardBoundAction(expectedURL, generation, QStringLiteral("click_text"), token);
    const std::optional<QJsonObject> stopped = co_await guarding;
    if (stopped) co_return *stopped;

    BrowserScriptBridge scripts(model);
    auto clicking = scripts.runUserAction(clickScript(expectedURL, domToken, expectedHref.value_or(QString())),
                                          QStringLiteral("Couldn't click that."), expectedURL, generation, token);
    QJsonObject result = co_await clicking;
    if (result.contains(QStringLiteral("error"))) co_return result;
    const QString status = result.value(kControlsStatus).toString().toLower();
    if (status == u"failed" || status == u"cancelled") co_return result;

    if (result.value(QStringLiteral("is_anchor_nav")) == QJsonValue(true) && expectedHref && !expectedHref->isEmpty()) {
        const QUrl destination(*expectedHref, QUrl::StrictMode);
        const std::optional<BrowserNavigationPolicy::Verdict> verdict =
            destination.isValid() ? BrowserNavigationPolicy::preflight(destination) : std::nullopt;
        if (!destination.isValid() || (verdict && !verdict->allowed)) {
            result.insert(kControlsStatus, QStringLiteral("failed"));
            result.insert(kControlsVerified, true);
            result.insert(QStringLiteral("error"),
                          QStringLiteral("That link points to a destination the canvas browser will not load, so "
                                         "the click was not performed."));
            co_return result;
        }
        if (!model || (token && token->isCancelled())) {
            result.insert(kControlsStatus, QStringLiteral("cancelled"));
            result.insert(kControlsVerified, false);
            co_return result;
        }
        // Whether the engine took the load is for the contract below to find out.
        (void)model->loadIndependently(destination, token);
    }

    if (!model) co_return result;
    const quint64 epoch = model->navigationState().navigationIntentEpoch;
    auto proving = m_clicks->clickNavigationContract(expectedHref, quint64(generation), epoch);
    const BrowserAutomationResultContract contract = co_await proving;
    if (contract.verified && model) {
        result.remove(QStringLiteral("page_changed_during_action"));
        result.insert(QStringLiteral("navigated_to"),
                      BrowserPageReader::currentAddress(*model).value_or(expectedHref.value_or(QString())));
        result.insert(QStringLiteral("navigation_evidence"), model->navigationState().lastNavigationEvidence);
        contract.applyTo(result);
        co_return result;
    }
    if (!result.contains(kControlsStatus)) contract.applyTo(result);
    co_return result;
}

QCoro::Task<QJsonObject> BrowserPageControls::pageMedia(QString action, QString expectedURL, qint64 generation,
                                                        EffectCancellationTokenPtr token) {
    const QPointer<BrowserNodeModel> model = m_model;
    QString wanted = action.toLower();
    BrowserPageReader reader(model);
    auto guarding = reader.guardBoundAction(expectedURL, generation, QStringLiteral("page_media"), token);
    const std::optional<QJsonObject> stopped = co_await guarding;
    if (stopped) co_return *stopped;

    BrowserScriptBridge scripts(model);
    const QString requested = wanted;
    if (wanted != u"pause" && wanted != u"mute" && wanted != u"unmute" && !controlsPlays(wanted)) {
        // A toggle is settled by what plays now, so it can be read back like the action it becomes.
        auto looking = scripts.runJSON(mediaReadBackScript(), QStringLiteral("Couldn't control the media."),
                                       expectedURL, generation, BrowserEngine::automationWorld, token);
        const QJsonObject seen = co_await looking;
        if (controlsRefused(seen)) co_return seen;
        wanted = controlsNumber(seen, QStringLiteral("playing_count")).value_or(0) >= 1 ? QStringLiteral("pause")
                                                                                        : QStringLiteral("play");
    }

    auto commanding =
        scripts.runUserAction(mediaCommandScript(expectedURL, wanted), QStringLiteral("Couldn't control the media."),
                              expectedURL, generation, token);
    QJsonObject result = co_await commanding;
    if (controlsRefused(result)) co_return result;
    if (requested != wanted) result.insert(QStringLiteral("requested_action"), requested);

    auto settling = settleMedia(wanted, expectedURL, generation, token, std::move(result));
    co_return co_await settling;
}

QCoro::Task<QJsonObject> BrowserPageControls::settleMedia(QString action, QString expectedURL, qint64 generation,
                                                          EffectCancellationTokenPtr token, QJsonObject result) {
    BrowserScriptBridge scripts(m_model);
    const auto read = [&](const QString& failure) {
        return scripts.runJSON(mediaReadBackScript(), failure, expectedURL, generation, BrowserEngine::automationWorld,
                               token);
    };
    bool settled = false;
    bool stable = false;
    int readbacks = 0;
    int repeats = 0;
    {
        auto reinforcing = reinforceMedia(action, expectedURL);
        co_await reinforcing;
    }
    (void)co_await m_clock->sleep(kMediaSettlePause);
    for (;;) {
        auto first = read(QStringLiteral("Couldn't verify the media state."));
        const QJsonObject b1 = co_await first;
        ++readbacks;
        if (controlsRefused(b1)) break;
        if (controlsMatches(action, b1) || controlsPlays(action)) {
            (void)co_await m_clock->sleep(kMediaSettlePause);
            auto second = read(QStringLiteral("Couldn't confirm the media state stayed settled."));
            const QJsonObject b2 = co_await second;
            ++readbacks;
            settled = true;
            if (controlsRefused(b2)) break;
            if (controlsMatches(action, b2) || controlsProgressed(action, b1, b2)) {
                stable = true;
                break;
            }
        }
        if (repeats >= kMediaRepeatedCommands) {
            settled = true;
            break;
        }
        auto again = scripts.runJSON(mediaCommandScript(expectedURL, action),
                                     QStringLiteral("Couldn't stabilize the requested media state."), expectedURL,
                                     generation, BrowserEngine::automationWorld, token);
        const QJsonObject repeated = co_await again;
        settled = true;
        if (controlsRefused(repeated)) break;
        auto reinforcing = reinforceMedia(action, expectedURL);
        co_await reinforcing;
        ++repeats;
        (void)co_await m_clock->sleep(kMediaSettlePause);
    }
    result.insert(QStringLiteral("media_action"), action);
    result.insert(QStringLiteral("settled_state_verified"), settled);
    result.insert(QStringLiteral("stable_postcondition_verified"), stable);
    result.insert(QStringLiteral("settle_readbacks"), readbacks);
    BrowserAutomationResultPolicy::media(action, stable).applyTo(result);
    co_return result;
}

// The engine has no page-wide pause of its own: the pause is sent once more in the page's
// own world, and on the video site to its player too.
QCoro::Task<void> BrowserPageControls::reinforceMedia(QString action, QString expectedURL) {
    const QPointer<BrowserNodeModel> model = m_model;
    if (!model || !model->engine()) co_return;
    if (action == u"pause") {
        auto pausing = BrowserScriptBridge::evaluate(
            model->engine(),
            QStringLiteral("document.querySelectorAll('video, audio').forEach((m) => { try { m.pause(); } catch (e) {} "
                           "}); true"),
            BrowserEngine::pageWorld);
        (void)co_await pausing;
    }
    if (!model || !model->engine()) co_return;
    if ((action == u"pause" || controlsPlays(action)) && controlsOnVideoSite(expectedURL)) {
        auto player = BrowserScriptBridge::evaluate(
            model->engine(), youtubeReinforcementScript(expectedURL, action == u"pause"), BrowserEngine::pageWorld);
        (void)co_await player;
    }
}

}  // namespace qm
