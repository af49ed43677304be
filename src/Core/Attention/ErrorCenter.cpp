#include "Core/Attention/ErrorCenter.h"

#include <algorithm>
#include <cmath>

#include <QPointer>

#include "Foundation/Runtime/Clock.h"

namespace qm {

using namespace std::chrono_literals;

namespace {

constexpr std::chrono::duration<double> kShorthandTime = 6s;
constexpr std::chrono::duration<double> kPermissionTime = 10s;

// Whole nanoseconds, truncated. A negative or NaN time dismisses at once; a time
// beyond what the clock can hold never comes, rather than overflowing.
Nanoseconds dismissDelay(std::chrono::duration<double> seconds) {
    const double value = seconds.count();
    if (std::isnan(value) || value <= 0) return Nanoseconds::zero();
    const double nanoseconds = value * 1'000'000'000.0;
    if (nanoseconds >= static_cast<double>(Nanoseconds::max().count())) return Nanoseconds::max();
    return Nanoseconds(static_cast<Nanoseconds::rep>(nanoseconds));
}

struct PermissionText {
    const char* displayName;
    const char* message;
};

PermissionText permissionText(PermissionKind kind) {
    switch (kind) {
    case PermissionKind::microphone:
        return {"Microphone",
                "Quillmere streams microphone audio for the live conversation, but does not save raw audio. Text "
                "transcripts may be stored locally for up to 30 days and can be deleted in Settings."};
    case PermissionKind::speechRecognition:
        return {"Speech Recognition",
                "Optional: adds on-device captions, spoken interruption and local wake activation. Without it, use "
                "the shortcut or microphone button to interrupt. Ordinary voice actions still work through Gemini. "
                "Raw recognition audio is not saved."};
    case PermissionKind::screenRecording:
        return {"Screen Recording",
                "Lets Quillmere see your screen when asked and use the system audio waveform to ignore music, videos, "
                "and its own speaker output. The audio waveform is processed live and not saved; screenshots you "
                "request may be kept on your canvas."};
    case PermissionKind::accessibility:
        return {"Accessibility",
                "Lets Quillmere use Computer Control to inspect labeled controls, click buttons, and type for you in "
                "one app at a time when you ask it to."};
    case PermissionKind::automation:
        return {"Music App Control",
                "Lets Quillmere control Spotify and your music player through the desktop's media-player interface "
                "(play, pause, and read the current track) so music commands can be verified. A player can be "
                "controlled only while it is running."};
    }
    return {"", ""};
}

}  // namespace

ErrorCenter::ErrorCenter(Clock& clock, OpenPermissionSettings openPermissionSettings, QObject* parent)
    : QObject(parent), m_clock(clock), m_openPermissionSettings(std::move(openPermissionSettings)) {}

bool ErrorCenter::openPermissionSettings(PermissionKind kind) const {
    return m_openPermissionSettings && m_openPermissionSettings(kind);
}

void ErrorCenter::post(Toast toast, std::chrono::duration<double> autoDismiss) {
    const QUuid id = toast.id;
    m_toasts.append(std::move(toast));
    if (m_toasts.size() > maximumShown) m_toasts.removeFirst();
    Q_EMIT toastsChanged();

    // The timer is never cancelled: a toast already gone makes its dismissal a no-op.
    m_clock.schedule(dismissDelay(autoDismiss), [self = QPointer<ErrorCenter>(this), id] {
        if (self) self->dismiss(id);
    });
}

void ErrorCenter::info(const QString& title, const QString& message) {
    post(Toast::make(ToastStyle::info, title, message), kShorthandTime);
}

void ErrorCenter::success(const QString& title, const QString& message) {
    post(Toast::make(ToastStyle::success, title, message), kShorthandTime);
}

void ErrorCenter::warning(const QString& title, const QString& message) {
    post(Toast::make(ToastStyle::warning, title, message), kShorthandTime);
}

void ErrorCenter::permissionNeeded(PermissionKind kind) {
    const PermissionText text = permissionText(kind);
    Toast toast =
        Toast::make(ToastStyle::warning, QString::fromUtf8(text.displayName) + QStringLiteral(" permission needed"),
                    QString::fromUtf8(text.message));
    toast.actionLabel = QStringLiteral("Open Settings");
    toast.action = [self = QPointer<ErrorCenter>(this), kind] {
        if (!self || !self->m_openPermissionSettings || self->m_openPermissionSettings(kind)) return;
        self->post(Toast::make(ToastStyle::info, QStringLiteral("Settings couldn't be opened"),
                               QStringLiteral("No Settings application was found on this computer. Look for ") +
                                   QString::fromUtf8(permissionText(kind).displayName) +
                                   QStringLiteral(" in your desktop's own settings.")),
                   kShorthandTime);
    };
    post(std::move(toast), kPermissionTime);
}

void ErrorCenter::dismiss(const QUuid& id) {
    if (m_toasts.removeIf([&](const Toast& toast) { return toast.id == id; }) > 0) Q_EMIT toastsChanged();
}

void ErrorCenter::performAction(const QUuid& toastID) {
    // A copy: a caller may pass the toast's own id, which an action that posts frees.
    const QUuid id = toastID;
    const auto it =
        std::find_if(m_toasts.cbegin(), m_toasts.cend(), [&](const Toast& toast) { return toast.id == id; });
    if (it == m_toasts.cend() || !it->hasActionButton()) return;
    // A copy: the action may post or dismiss, changing the list under us.
    const std::function<void()> action = it->action;
    const QPointer<ErrorCenter> self(this);
    action();
    if (self) dismiss(id);
}

}  // namespace qm
