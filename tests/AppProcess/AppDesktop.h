#pragma once

// The private desktop the real application runs on, without a test framework: each step
// says what went wrong rather than failing a test, so that the end-to-end tests and the
// benchmarks start the same desktop the same way.
#include <memory>
#include <optional>

#include <QImage>
#include <QPoint>
#include <QProcess>
#include <QSize>
#include <QString>
#include <QStringList>

namespace qm::test {

class AppProcess;
class PrivatePulseServer;
class PrivateXServer;

// The x-key-sender words that type `text` on the display's US keyboard: each key by its
// keysym name, shifted where the character needs it.
QStringList typingKeys(const QString& text);

// The centre of the voice pill's microphone button: a disc 38 pixels across, lighter
// than the pill around it. None while the window shows no pill.
std::optional<QPoint> microphoneButton(const QImage& screen);

// How the application's window is drawn: Qt Quick's own choice, as on a user's machine
// (OpenGL; under Xvfb Mesa's llvmpipe), or its software renderer.
enum class Drawing { platformDefault, software };

// Makes `home` that of a user past onboarding whose key, `apiKey`, is in the session's
// keyring, on a still wallpaper; what failed, or none.
std::optional<QString> prepareOnboardedHome(const QString& home, const QString& apiKey);
// The same without the key, for a home whose keyring holds it already.
std::optional<QString> prepareOnboardedSettings(const QString& home);
// A desktop entry `id`.desktop named `name` that runs `exec`, where the application whose
// home is `home` looks for installed applications; what failed, or none.
std::optional<QString> installDesktopEntry(const QString& home, const QString& id, const QString& name,
                                           const QString& exec);

// The accessibility bus's launcher on this process's own session bus: the application counts
// itself allowed to drive other programs once that bus answers.
class AccessibilityBusLauncher {
public:
    ~AccessibilityBusLauncher();

    static bool isInstalled();
    // False when the launcher did not come up or its bus has no address.
    bool start(const QString& display);

private:
    QProcess m_launcher;
};

// A private X display with a sound server whose default microphone and speakers go
// nowhere (a voice session needs a microphone), driven with synthesised X input as a user
// would drive it. Everything stops with it.
class AppDesktop {
public:
    AppDesktop();
    ~AppDesktop();
    AppDesktop(const AppDesktop&) = delete;
    AppDesktop& operator=(const AppDesktop&) = delete;

    // Whatever this machine lacks for a run, or none.
    static std::optional<QString> missingTool();
    // The same for a run that drives the display's own desktop (a window manager and the
    // accessibility bus besides).
    static std::optional<QString> missingDesktopTool();

    // The display of `screen` and the sound server; what failed, or none.
    std::optional<QString> start(QSize screen);
    // Openbox on the display; false when it is missing or did not start.
    bool startWindowManager();
    const QString& display() const { return m_display; }
    // The sound server of `start`: its "room" is what the microphone hears.
    PrivatePulseServer& pulse() const { return *m_pulse; }

    // Before `start`: the application on this display, drawn as `drawing` says, with
    // `programs` first on its PATH.
    void showOnDesktop(AppProcess& app, const QString& programs, Drawing drawing = Drawing::software) const;

    QImage screenshot() const;
    // Presses keys or clicks as a user would; what failed, or none.
    std::optional<QString> xInput(const QStringList& words) const;
    // The voice pill's microphone button once the pill shows, within 30 s; none when it
    // never did (`shown` then holds the last screenshot).
    std::optional<QPoint> waitForPill(QImage* shown = nullptr) const;
    // Opens the pill's composer with its keyboard button; what failed, or none.
    std::optional<QString> openComposer() const;
    // The keys that send what an open composer holds: Ctrl+Return.
    static QStringList submitKeys();
    // Asks for the process's window (titled `title`, when given) until it is the active one;
    // false when it never was within 20 s.
    bool bringToFront(qint64 pid, const std::optional<QString>& title = std::nullopt) const;

private:
    std::unique_ptr<PrivateXServer> m_xServer;
    std::unique_ptr<PrivatePulseServer> m_pulse;
    QString m_display;
};

}  // namespace qm::test
