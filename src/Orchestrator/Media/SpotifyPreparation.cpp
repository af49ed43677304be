#include "Orchestrator/Media/SpotifyPreparation.h"

#include "Orchestrator/Media/SpotifyAccessibility.h"
#include "Orchestrator/Media/SpotifySearch.h"
#include "Platform/ApplicationCatalog.h"
#include "Platform/DesktopError.h"
#include "Platform/RunningApplications.h"

namespace qm {

namespace {

using namespace std::chrono_literals;
using Outcome = SpotifyPreparation::Outcome;

const QString kLoginScreen = QStringLiteral(
    "Spotify is open but showing its login screen, so search and playback aren't available yet. Log into Spotify "
    "once, then ask again. Nothing was played.");

SpotifyPreparation ended(Outcome outcome, bool changed, const QString& message) {
    return {outcome, 0, false, changed, message};
}

}  // namespace

std::optional<QString> SpotifyPreparer::installedID() const {
    if (!m_applications) return std::nullopt;
    const auto installed = m_applications->installedApplications();
    if (!installed) return std::nullopt;
    // In the order the identity names them: the upstream entry before the Flatpak one.
    for (const QString& id : m_ax.services().identity.desktopIDs)
        for (const InstalledApplication& application : *installed)
            if (application.id == id) return id;
    return std::nullopt;
}

std::optional<qint64> SpotifyPreparer::waitForSemanticApplication(Nanoseconds timeout,
                                                                  const EffectCancellationTokenPtr& token) const {
    const Nanoseconds deadline = m_ax.uptime() + timeout;
    // Process ids are positive: 0 is none.
    qint64 candidate = 0;
    int sightings = 0;
    while (m_ax.uptime() < deadline) {
        if (SpotifyAccessibility::cancelled(token)) return std::nullopt;
        qint64 found = 0;
        for (const qint64 pid : m_ax.livePids()) {
            if (SpotifySearch::searchField(m_ax.read(pid))) {
                found = pid;
                break;
            }
        }
        if (found == 0) {
            candidate = 0;
            sightings = 0;
        } else if (candidate != found) {
            candidate = found;
            sightings = 1;
        } else if (++sightings >= 2 && m_ax.livePids().contains(found)) {
            return found;
        }
        m_ax.sleep(100ms);
    }
    return std::nullopt;
}

SpotifyPreparation SpotifyPreparer::prepare(const QString& desktopID, const EffectCancellationTokenPtr& token) const {
    const auto cancelled = [&] { return SpotifyAccessibility::cancelled(token); };
    const QList<qint64> live = m_ax.livePids();
    if (cancelled())
        return ended(Outcome::cancelled, false, QStringLiteral("Spotify preparation was cancelled before it started."));
    if (live.isEmpty()) return launchForAccessibility(desktopID, false, token);

    const qint64 newest = live.first();
    const QString reopened =
        QStringLiteral("Spotify may have reopened or activated before cancellation; no result was selected.");
    bool activated = false;
    if (!SpotifyAccessibility::performIfActive(token, [&] { activated = true; }))
        return ended(Outcome::cancelled, false,
                     QStringLiteral("Spotify preparation was cancelled before reopening the app."));
    if (activated && m_ax.services().running)
        (void)m_ax.services().running->activate(newest);  // the readable process is looked for next
    if (const auto ready = waitForSemanticApplication(2s, token)) return {Outcome::ready, *ready, false, true, {}};
    if (cancelled()) return ended(Outcome::cancelled, true, reopened);
    if (SpotifyAccessibility::loginScreenVisible(m_ax.read(newest))) return ended(Outcome::failed, true, kLoginScreen);

    for (const qint64 pid : m_ax.livePids()) {
        std::expected<void, DesktopError> quit = std::unexpected(DesktopError::notSupported);
        const bool ran = SpotifyAccessibility::performIfActive(token, [&] {
            if (m_ax.services().running) quit = m_ax.services().running->quit(pid);
        });
        if (!ran)
            return ended(
                Outcome::cancelled, true,
                QStringLiteral(
                    "Spotify was reopened before cancellation; no restart or result selection was completed."));
        if (!quit)
            return ended(
                Outcome::failed, true,
                QStringLiteral(
                    "Spotify must restart once to enable semantic Accessibility, but it declined a safe quit."));
    }
    if (!m_ax.waitForStopped(6s, token)) {
        if (cancelled())
            return ended(Outcome::cancelled, true,
                         QStringLiteral("Spotify termination may have started before cancellation; the app's final "
                                        "running state is uncertain."));
        return ended(
            Outcome::failed, true,
            QStringLiteral(
                "Spotify must restart once to enable semantic Accessibility, but it did not finish closing safely."));
    }
    return launchForAccessibility(desktopID, true, token);
}

SpotifyPreparation SpotifyPreparer::launchForAccessibility(const QString& desktopID, bool wasRunning,
                                                           const EffectCancellationTokenPtr& token) const {
    const QString launched =
        QStringLiteral("Spotify may have launched for accessibility before cancellation; no result was selected.");
    std::expected<qint64, DesktopError> start = std::unexpected(DesktopError::notSupported);
    const bool ran = SpotifyAccessibility::performIfActive(token, [&] {
        if (m_applications) start = m_applications->launch(desktopID, {}, {QString::fromLatin1(accessibilityArgument)});
    });
    if (!ran)
        return ended(Outcome::cancelled, wasRunning,
                     QStringLiteral("Spotify preparation was cancelled before its accessibility launch."));
    if (!start)
        return ended(Outcome::failed, true, QStringLiteral("Spotify could not open: ") + describe(start.error()));
    if (SpotifyAccessibility::cancelled(token)) return ended(Outcome::cancelled, true, launched);
    if (const auto ready = waitForSemanticApplication(12s, token))
        return {Outcome::ready, *ready, wasRunning, true, {}};
    if (SpotifyAccessibility::cancelled(token)) return ended(Outcome::cancelled, true, launched);
    const QList<qint64> live = m_ax.livePids();
    if (!live.isEmpty() && SpotifyAccessibility::loginScreenVisible(m_ax.read(live.first())))
        return ended(Outcome::failed, true, kLoginScreen);
    return ended(
        Outcome::failed, true,
        QStringLiteral(
            "Spotify opened, but its semantic Accessibility tree did not become available. No result was selected."));
}

}  // namespace qm
