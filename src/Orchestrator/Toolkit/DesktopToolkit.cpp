#include "Orchestrator/Toolkit/DesktopToolkit.h"

#include <cmath>

#include "Orchestrator/Media/MusicTransport.h"
#include "Orchestrator/Toolkit/ApplicationTools.h"
#include "Orchestrator/Toolkit/FileSearchTool.h"
#include "Orchestrator/Toolkit/FileTools.h"
#include "Orchestrator/Toolkit/KeyboardTools.h"
#include "Orchestrator/Toolkit/PersonalDataTools.h"
#include "Orchestrator/Toolkit/ServiceTools.h"
#include "Orchestrator/Toolkit/ShellTool.h"
#include "Orchestrator/Toolkit/SpotifyMutationGate.h"
#include "Orchestrator/Toolkit/SystemTools.h"
#include "Orchestrator/Toolkit/TimerTool.h"
#include "Orchestrator/Toolkit/WindowTools.h"

namespace qm {

namespace {

constexpr qint64 retainedOutputBytes = 1'000'000;
constexpr qsizetype adapterErrorLength = 600;

}  // namespace

QJsonObject DesktopToolkit::uncertainWithFlags(const QString& note) {
    return {{"status", "uncertain"},
            {"verified", false},
            {"partial_changes_possible", true},
            {"side_effect_may_have_started", true},
            {"note", note}};
}

DesktopToolkit::DesktopToolkit(const ToolRouter::Services& services, ToolRouter& router, QObject* parent)
    : QObject(parent),
      m_services(services),
      m_router(router),
      m_applications(std::make_unique<ApplicationTools>(*this)),
      m_windows(std::make_unique<WindowTools>(*this)),
      m_keyboard(std::make_unique<KeyboardTools>(*this)),
      m_shell(std::make_unique<ShellTool>(*this)),
      m_fileSearch(std::make_unique<FileSearchTool>(*this)),
      m_files(std::make_unique<FileTools>(*this)),
      m_system(std::make_unique<SystemTools>(*this)),
      m_serviceTools(std::make_unique<ServiceTools>(*this)),
      m_personalData(std::make_unique<PersonalDataTools>(*this)),
      m_timers(std::make_unique<TimerTool>(*this)) {}

DesktopToolkit::~DesktopToolkit() = default;

std::optional<QJsonObject> DesktopToolkit::keyboardTargetBinding(const QString& userIntent) const {
    return m_keyboard->keyboardTargetBinding(userIntent);
}

void DesktopToolkit::install() {
    m_applications->install(m_router);
    m_windows->install(m_router);
    m_keyboard->install(m_router);
    m_shell->install(m_router);
    m_fileSearch->install(m_router);
    m_files->install(m_router);
    m_system->install(m_router);
    m_serviceTools->install(m_router);
    m_personalData->install(m_router);
    m_timers->install(m_router);
    MusicTransport::install(m_router, desktop().mediaPlayers);
}

// --- Running system tools ------------------------------------------------------------------

ProcessExecutionResult DesktopToolkit::executionResult(const BoundedProcessRunner::Result& run, double timeout) {
    ProcessExecutionResult result;
    result.processStarted = run.processStarted;
    const auto errorElseOutput = [&run] {
        return run.standardError.isEmpty() ? run.standardOutput : run.standardError;
    };
    if (run.cancelled) {
        result.cancelled = true;
    } else if (run.timedOut) {
        result.output = QStringLiteral("Timed out after %1s.").arg(qint64(std::trunc(timeout)));
    } else if (run.launchError) {
        result.output = *run.launchError;
    } else if (run.terminationStatus != std::optional<std::int32_t>(0)) {
        result.output = errorElseOutput();
    } else if (run.descendantInspectionComplete && !run.survivingDescendantsWereTerminated &&
               !run.outputReadersWereForceClosed) {
        result.output = run.standardOutput;
        result.succeeded = true;
    } else {
        result.output = errorElseOutput();
    }
    return result;
}

QCoro::Task<ProcessExecutionResult> DesktopToolkit::runProcess(QString executable, QStringList arguments,
                                                               double timeout, EffectCancellationTokenPtr token) {
    auto running = BoundedProcessRunner::run(std::move(executable), std::move(arguments), timeout, retainedOutputBytes,
                                             std::nullopt, {}, std::nullopt, std::move(token));
    const BoundedProcessRunner::Result run = co_await running;
    co_return executionResult(run, timeout);
}

// --- Outcomes ----------------------------------------------------------------------------------

QJsonObject DesktopToolkit::cancelledBeforeEffect(const QString& note) {
    return {{"status", "cancelled"},
            {"verified", false},
            {"partial_changes_possible", false},
            {"side_effect_may_have_started", false},
            {"note", note}};
}

std::optional<QJsonObject> DesktopToolkit::mutationCancellationOutcome(const ProcessExecutionResult& result,
                                                                       const QString& mutation) {
    if (!result.cancelled) return std::nullopt;
    if (!result.processStarted) return cancelledBeforeEffect();
    return uncertainWithFlags(mutation +
                              QStringLiteral(" was interrupted after its process started. It may already have changed "
                                             "this computer, so Quillmere will not retry it automatically."));
}

QJsonObject DesktopToolkit::interruptedAfterMutation(const QString& mutation) {
    return uncertainWithFlags(mutation + QStringLiteral(" may have completed, but cancellation prevented a conclusive "
                                                        "readback. Quillmere will not retry it automatically."));
}

QJsonObject DesktopToolkit::inconclusiveMutationFailure(const ProcessExecutionResult& result, const QString& mutation) {
    if (!result.processStarted) {
        return {{"error", result.output.isEmpty() ? QStringLiteral("The action could not start.") : result.output}};
    }
    QJsonObject outcome = uncertainWithFlags(mutation + QStringLiteral(" did not finish with conclusive readback after "
                                                                       "its automation process started. Inspect the "
                                                                       "target before retrying."));
    if (!result.output.isEmpty()) outcome.insert("adapter_error", result.output.left(adapterErrorLength));
    return outcome;
}

std::optional<QJsonObject> DesktopToolkit::ensureAutomationConsent(const QString&, const QString&) {
    return std::nullopt;
}

QJsonObject DesktopToolkit::unavailableService(const QString& service) {
    return {{"error", service + QStringLiteral(" isn't available on this computer, so nothing was done.")},
            {"status", "failed"},
            {"verified", true},
            {"effect_committed", false},
            {"failure_code", "tool_not_available"}};
}

// --- Choosing a music player -------------------------------------------------------------------

SpotifyMutationGate& DesktopToolkit::spotifyMutationGate() {
    static SpotifyMutationGate gate;
    return gate;
}

MediaPlayerSelection DesktopToolkit::selectMediaPlayer(const QString& service, bool spotifyRunning,
                                                       bool appleMusicRunning,
                                                       const std::optional<QString>& spotifyState,
                                                       const std::optional<QString>& appleMusicState) {
    const auto chosen = [](const QString& player) { return MediaPlayerSelection{player, std::nullopt}; };
    const auto refused = [](const QString& reason) { return MediaPlayerSelection{std::nullopt, reason}; };
    if (service == QLatin1String("spotify")) {
        return spotifyRunning
                   ? chosen(QStringLiteral("Spotify"))
                   : refused(QStringLiteral("Spotify is not running; Quillmere did not substitute another service."));
    }
    if (service == QLatin1String("apple_music") || service == QLatin1String("music")) {
        return appleMusicRunning
                   ? chosen(QStringLiteral("Music"))
                   : refused(QStringLiteral(
                         "The music player is not running; Quillmere did not substitute another service."));
    }
    if (service == QLatin1String("auto") || service.isEmpty()) {
        if (!spotifyRunning && !appleMusicRunning)
            return refused(QStringLiteral("Neither Spotify nor the music player is running."));
        if (!appleMusicRunning) return chosen(QStringLiteral("Spotify"));
        if (!spotifyRunning) return chosen(QStringLiteral("Music"));
        const auto playing = [](const std::optional<QString>& state) {
            return state && state->toLower() == QLatin1String("playing");
        };
        const bool spotifyPlaying = playing(spotifyState);
        const bool musicPlaying = playing(appleMusicState);
        if (spotifyPlaying != musicPlaying) return chosen(spotifyPlaying ? QStringLiteral("Spotify") : "Music");
        return refused(
            QStringLiteral("Spotify and the music player are both running and no single active player could "
                           "be proven. Name the service to control."));
    }
    return refused(QStringLiteral("Unknown music service ") + service + u'.');
}

}  // namespace qm
