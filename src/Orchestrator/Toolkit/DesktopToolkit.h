#pragma once

#include <memory>
#include <optional>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include "Core/Execution/BoundedProcessRunner.h"
#include "Core/Execution/EffectCancellationToken.h"
#include "Orchestrator/Tools/ToolRouter.h"

namespace qm {

class ApplicationTools;
class FileSearchTool;
class FileTools;
class KeyboardTools;
class PersonalDataTools;
class ServiceTools;
class ShellTool;
class SpotifyMutationGate;
class SystemTools;
class TimerTool;
class WindowTools;

// The result of one run of a system tool.
struct ProcessExecutionResult {
    // What the caller reads; never trimmed here.
    QString output;
    // Exit status 0 and the process group ended cleanly.
    bool succeeded = false;
    bool cancelled = false;
    bool processStarted = false;

    friend bool operator==(const ProcessExecutionResult&, const ProcessExecutionResult&) = default;
};

// Which music player a media command goes to; exactly one of the two is set.
struct MediaPlayerSelection {
    std::optional<QString> player;  // "Spotify" or "Music"
    std::optional<QString> refusal;

    friend bool operator==(const MediaPlayerSelection&, const MediaPlayerSelection&) = default;
};

// The one object through which the assistant acts on the computer outside its own
// window: applications and windows, keys, clipboard and screen text, the shell,
// files, system controls, the user's browsers and services, and timers. Each area's
// tools live in a class of their own that installs its handlers on the router. Every
// handler checks the call's token before any effect, commits the effect inside the
// token's perform-if-active section, reads the changed state back before it answers
// "succeeded", and says "pending" or "uncertain" when it cannot; it never retries a
// mutation by itself. Main thread.
class DesktopToolkit : public QObject {
    Q_OBJECT

public:
    static inline const QString cancelledBeforeChangeNote =
        QStringLiteral("The action was cancelled before it changed this computer.");
    static inline const QString accessibilityOffMessage = QStringLiteral(
        "Accessibility permission is off — run Quillmere in an X11 session or GNOME on Wayland, with "
        "its accessibility bus, so it can read and control other apps.");

    // `services` is the router's and outlives the toolkit, as does `router`.
    DesktopToolkit(const ToolRouter::Services& services, ToolRouter& router, QObject* parent = nullptr);
    ~DesktopToolkit() override;

    // Installs every area's handlers on the router.
    void install();

    using Notify = std::function<void(const QString& title, const QString& message)>;
    // Set by the owner: shows a short notice with a title and a message.
    void setNotify(Notify notify) { m_notify = std::move(notify); }
    // Shows the notice; nothing before the owner set where notices go.
    void notify(const QString& title, const QString& message) const {
        if (m_notify) m_notify(title, message);
    }

    const ToolRouter::Services& services() const { return m_services; }
    const ToolkitServices& desktop() const { return m_services.toolkit; }
    ToolRouter& router() const { return m_router; }
    // open_app and the running applications; other handlers open apps through it.
    ApplicationTools& applications() const { return *m_applications; }
    // The frontmost application's focused window as the three keyboard keys, or the window of
    // the application the words name; none without the Accessibility permission or such a
    // window. The gate binds a shortcut to it.
    std::optional<QJsonObject> keyboardTargetBinding(const QString& userIntent = {}) const;

    // Runs a system tool through the bounded runner: at most 1,000,000 bytes kept of
    // each stream, no working directory, the application's own environment. Never
    // fails: every outcome is a result. `timeout` is finite and positive.
    static QCoro::Task<ProcessExecutionResult> runProcess(QString executable, QStringList arguments, double timeout,
                                                          EffectCancellationTokenPtr token);
    // How one run of the bounded runner reads as a toolkit result.
    static ProcessExecutionResult executionResult(const BoundedProcessRunner::Result& run, double timeout);

    // --- Outcomes: each built fresh ---
    static QJsonObject cancelledBeforeEffect(const QString& note = cancelledBeforeChangeNote);
    // "uncertain" with both flags set: an effect may have started and is not retried.
    static QJsonObject uncertainWithFlags(const QString& note);
    // None unless the run was cancelled; "uncertain" once its process had started.
    static std::optional<QJsonObject> mutationCancellationOutcome(const ProcessExecutionResult& result,
                                                                  const QString& mutation);
    static QJsonObject interruptedAfterMutation(const QString& mutation);
    static QJsonObject inconclusiveMutationFailure(const ProcessExecutionResult& result, const QString& mutation);
    // Nothing on this computer takes Apple Events, so no application needs the
    // automation consent: always none (go ahead).
    static std::optional<QJsonObject> ensureAutomationConsent(const QString& appName, const QString& appId);
    // A service this computer does not have: nothing was done, certainly.
    static QJsonObject unavailableService(const QString& service);

    // The one gate of Spotify and music-player mutations, for the life of the process.
    static SpotifyMutationGate& spotifyMutationGate();

    // Spotify or Music for a media command; pure, the service word compared exactly.
    static MediaPlayerSelection selectMediaPlayer(const QString& service, bool spotifyRunning, bool appleMusicRunning,
                                                  const std::optional<QString>& spotifyState,
                                                  const std::optional<QString>& appleMusicState);

private:
    Notify m_notify;
    const ToolRouter::Services& m_services;
    ToolRouter& m_router;
    std::unique_ptr<ApplicationTools> m_applications;
    std::unique_ptr<WindowTools> m_windows;
    std::unique_ptr<KeyboardTools> m_keyboard;
    std::unique_ptr<ShellTool> m_shell;
    std::unique_ptr<FileSearchTool> m_fileSearch;
    std::unique_ptr<FileTools> m_files;
    std::unique_ptr<SystemTools> m_system;
    std::unique_ptr<ServiceTools> m_serviceTools;
    std::unique_ptr<PersonalDataTools> m_personalData;
    std::unique_ptr<TimerTool> m_timers;
};

}  // namespace qm
