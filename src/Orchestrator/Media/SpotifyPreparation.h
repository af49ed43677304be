#pragma once

#include <memory>
#include <optional>

#include <QString>

#include "Core/Execution/EffectCancellationToken.h"
#include "Foundation/Runtime/Clock.h"

namespace qm {

class ApplicationCatalog;
class SpotifyAccessibility;

// How preparing Spotify ended: a readable process to drive, a failure, or a cancellation.
// `stateChanged`: preparation changed Spotify's running or activation state.
struct SpotifyPreparation {
    enum class Outcome { ready, failed, cancelled };
    Outcome outcome = Outcome::failed;
    qint64 pid = 0;
    bool relaunchedForAccessibility = false;
    bool stateChanged = false;
    // The sentence for the voice model (failed and cancelled).
    QString message;
};

// Makes Spotify readable through Accessibility: raises a running instance that shows its search
// field, else quits it once and launches it again with the renderer's accessibility on, as a
// fresh start does. Blocking, with short sleeps; run off the main thread.
class SpotifyPreparer {
public:
    // The launch argument that makes Spotify's renderer expose its interface.
    static constexpr auto accessibilityArgument = "--force-renderer-accessibility";

    SpotifyPreparer(const SpotifyAccessibility& accessibility, std::shared_ptr<ApplicationCatalog> applications)
        : m_ax(accessibility), m_applications(std::move(applications)) {}

    // The installed Spotify's desktop id; none when it is not installed.
    std::optional<QString> installedID() const;
    SpotifyPreparation prepare(const QString& desktopID, const EffectCancellationTokenPtr& token) const;
    // A Spotify process whose search field was seen in two polls in a row; none by the deadline.
    std::optional<qint64> waitForSemanticApplication(Nanoseconds timeout,
                                                     const EffectCancellationTokenPtr& token) const;

private:
    SpotifyPreparation launchForAccessibility(const QString& desktopID, bool wasRunning,
                                              const EffectCancellationTokenPtr& token) const;

    const SpotifyAccessibility& m_ax;
    std::shared_ptr<ApplicationCatalog> m_applications;
};

}  // namespace qm
