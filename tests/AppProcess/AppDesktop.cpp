#include "AppDesktop.h"

#include <cstdlib>

#include <QColor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLibrary>
#include <QProcessEnvironment>
#include <QRect>
#include <QStandardPaths>
#include <QThread>

#include "AppProcess.h"
#include "Core/AppShell/Keychain.h"
#include "Platform/Linux/PrivateXServer.h"
#include "Platform/Linux/QSettingsUserDefaults.h"
#include "Platform/Linux/SecretServiceStore.h"
#include "Platform/Linux/X11WindowServer.h"
#include "Support/TestSupport.h"
#include "Voice/Audio/PrivatePulseServer.h"

using namespace std::chrono_literals;

namespace qm::test {

QStringList typingKeys(const QString& text) {
    // A bare "-" would read as a release, and XTEST presses no Shift of its own.
    const QHash<QChar, QStringList> named{
        {u' ', {QStringLiteral("space")}},
        {u'.', {QStringLiteral("period")}},
        {u',', {QStringLiteral("comma")}},
        {u'/', {QStringLiteral("slash")}},
        {u'-', {QStringLiteral("minus")}},
        {u'\'', {QStringLiteral("apostrophe")}},
        {u'[', {QStringLiteral("bracketleft")}},
        {u']', {QStringLiteral("bracketright")}},
        {u':', {QStringLiteral("+Shift_L"), QStringLiteral("semicolon"), QStringLiteral("-Shift_L")}},
        {u'?', {QStringLiteral("+Shift_L"), QStringLiteral("slash"), QStringLiteral("-Shift_L")}}};
    QStringList keys;
    for (const QChar character : text) {
        if (character.isUpper() && character.unicode() < 128)
            keys += {QStringLiteral("+Shift_L"), QString(character.toLower()), QStringLiteral("-Shift_L")};
        else
            keys += named.value(character, {QString(character)});
    }
    return keys;
}

std::optional<QPoint> microphoneButton(const QImage& screen) {
    const auto near = [](QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) <= 4 && std::abs(qGreen(a) - qGreen(b)) <= 4 &&
               std::abs(qBlue(a) - qBlue(b)) <= 4;
    };
    const auto lightness = [](QRgb colour) { return qRed(colour) + qGreen(colour) + qBlue(colour); };
    QList<QPoint> matches;
    for (int y = 30; y < screen.height() - 30; ++y) {
        for (int x = 30; x < screen.width() - 30; ++x) {
            const QRgb disc = screen.pixel(x - 15, y);
            const QRgb pill = screen.pixel(x - 25, y);
            if (lightness(disc) < lightness(pill) + 30) continue;
            const bool isDisc = near(screen.pixel(x + 15, y), disc) && near(screen.pixel(x, y - 15), disc) &&
                                near(screen.pixel(x, y + 15), disc);
            // Around the disc, and in the corners of its square, the pill.
            const bool inPill = near(screen.pixel(x + 25, y), pill) && near(screen.pixel(x, y - 25), pill) &&
                                near(screen.pixel(x, y + 25), pill) && near(screen.pixel(x + 16, y + 16), pill) &&
                                near(screen.pixel(x - 16, y - 16), pill);
            if (isDisc && inPill) matches.append(QPoint(x, y));
        }
    }
    if (matches.isEmpty()) return std::nullopt;
    QPoint sum;
    for (const QPoint& match : std::as_const(matches)) sum += match;
    const QPoint centre = sum / int(matches.size());
    // Points a few pixels off the centre pass too; anything farther is another shape.
    for (const QPoint& match : std::as_const(matches))
        if ((match - centre).manhattanLength() > 8) return std::nullopt;
    return centre;
}

std::optional<QString> prepareOnboardedHome(const QString& home, const QString& apiKey) {
    SecretServiceStore secrets;
    if (!Keychain::saveApiKey(secrets, apiKey)) return QStringLiteral("the key could not be saved in the keyring");
    return prepareOnboardedSettings(home);
}

std::optional<QString> prepareOnboardedSettings(const QString& home) {
    writeOnboardedSettings(home, false);
    // A still wallpaper of the window's own shade: the drifting aurora would pass through
    // the colours the screenshots look for.
    const QString wallpaper = home + QStringLiteral("/still-wallpaper.png");
    QImage still(64, 64, QImage::Format_RGB32);
    still.fill(QColor(0x08, 0x12, 0x1a));
    if (!still.save(wallpaper, "PNG")) return QStringLiteral("the wallpaper could not be saved at ") + wallpaper;
    QSettingsUserDefaults(home + QStringLiteral("/config/Quillmere/Quillmere.conf"))
        .set(QStringLiteral("wallpaperVideoPath"), wallpaper);
    return std::nullopt;
}

std::optional<QString> installDesktopEntry(const QString& home, const QString& id, const QString& name,
                                           const QString& exec) {
    // The application knows a program in front by its desktop entry, as on a user's desktop.
    const QString applications = home + QStringLiteral("/data/applications");
    if (!QDir().mkpath(applications)) return QStringLiteral("could not make ") + applications;
    QFile entry(applications + u'/' + id + QStringLiteral(".desktop"));
    if (!entry.open(QIODevice::WriteOnly)) return QStringLiteral("could not write ") + entry.fileName();
    entry.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=%2\n").arg(name, exec).toUtf8());
    return std::nullopt;
}

namespace {

constexpr char kAccessibilityLauncher[] = "/usr/libexec/at-spi-bus-launcher";

}  // namespace

AccessibilityBusLauncher::~AccessibilityBusLauncher() {
    if (m_launcher.state() == QProcess::NotRunning) return;
    // The launcher takes its bus down with it.
    m_launcher.terminate();
    if (!m_launcher.waitForFinished(5000)) {
        m_launcher.kill();
        m_launcher.waitForFinished(5000);
    }
}

bool AccessibilityBusLauncher::isInstalled() { return QFile::exists(QString::fromLatin1(kAccessibilityLauncher)); }

bool AccessibilityBusLauncher::start(const QString& display) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    m_launcher.setProcessEnvironment(environment);
    m_launcher.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_launcher.start(QString::fromLatin1(kAccessibilityLauncher), {QStringLiteral("--launch-immediately")});
    if (!m_launcher.waitForStarted(5000)) return false;
    return waitUntil([] {
        // Asked only once the launcher owns its name: a question before would have the
        // session bus start a launcher of its own.
        const QDBusConnectionInterface* names = QDBusConnection::sessionBus().interface();
        if (!names || !names->isServiceRegistered(QStringLiteral("org.a11y.Bus")).value()) return false;
        const QDBusMessage reply = QDBusConnection::sessionBus().call(
            QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                           QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")),
            QDBus::Block, 1000);
        return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
               !reply.arguments().first().toString().isEmpty();
    });
}

AppDesktop::AppDesktop() = default;
AppDesktop::~AppDesktop() = default;

std::optional<QString> AppDesktop::missingTool() {
    if (const auto reason = PrivatePulseServer::unavailableReason()) return reason;
    if (!PrivateXServer::isInstalled()) return QStringLiteral("Xvfb is not installed");
    if (QStandardPaths::findExecutable(QStringLiteral("import")).isEmpty())
        return QStringLiteral("ImageMagick's import is not installed (scripts/bootstrap installs it)");
    // Terminal cards start their programs through the login shell.
    if (!QFileInfo(QStringLiteral("/bin/zsh")).isExecutable()) return QStringLiteral("zsh is not installed");
    if (QLibrary xtest(QStringLiteral("Xtst"), 6); !xtest.load())
        return QStringLiteral("the XTEST client library is not installed (package libxtst6)");
    return std::nullopt;
}

std::optional<QString> AppDesktop::missingDesktopTool() {
    if (const auto missing = missingTool()) return missing;
    if (!PrivateXServer::hasWindowManager()) return QStringLiteral("needs openbox (package openbox)");
    if (!AccessibilityBusLauncher::isInstalled())
        return QStringLiteral("needs at-spi-bus-launcher (package at-spi2-core)");
    return std::nullopt;
}

std::optional<QString> AppDesktop::start(QSize screen) {
    m_xServer = std::make_unique<PrivateXServer>();
    if (!m_xServer->start(screen)) return QStringLiteral("Xvfb did not report its display");
    m_display = m_xServer->display();
    m_pulse = std::make_unique<PrivatePulseServer>();
    if (!startRoomAndSpeakers(*m_pulse)) return QStringLiteral("the sound server did not start: ") + m_pulse->log();
    return std::nullopt;
}

bool AppDesktop::startWindowManager() {
    return m_xServer && PrivateXServer::hasWindowManager() && m_xServer->startWindowManager();
}

void AppDesktop::showOnDesktop(AppProcess& app, const QString& programs, Drawing drawing) const {
    app.setEnvironmentVariable(QStringLiteral("DISPLAY"), m_display);
    // On the display itself, so that real X input reaches the window.
    app.setEnvironmentVariable(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // Where asked, drawn without OpenGL: the display has none, and the software driver it
    // would load instead leaks at exit, which the leak check would count against the
    // application. Its allocations cannot be told apart (its code keeps no frame pointers
    // to unwind), so a run on the default path checks no leaks; the software runs do.
    // Nor anything else of OpenGL: the first browser card's engine asks whether OpenGL can run on
    // threads, which would load that driver then.
    if (drawing == Drawing::software) {
        app.setEnvironmentVariable(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
        app.setEnvironmentVariable(QStringLiteral("QT_XCB_GL_INTEGRATION"), QStringLiteral("none"));
    } else
        app.setEnvironmentVariable(QStringLiteral("ASAN_OPTIONS"),
                                   qEnvironmentVariable("ASAN_OPTIONS") + QStringLiteral(":detect_leaks=0"));
    app.setEnvironmentVariable(QStringLiteral("PATH"), programs + u':' + qEnvironmentVariable("PATH"));
}

QImage AppDesktop::screenshot() const {
    QProcess grab;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_display);
    grab.setProcessEnvironment(environment);
    grab.start(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("png:-")});
    if (!grab.waitForFinished(20000)) {
        grab.kill();
        grab.waitForFinished(5000);
        return {};
    }
    return QImage::fromData(grab.readAllStandardOutput(), "PNG").convertToFormat(QImage::Format_RGB32);
}

std::optional<QString> AppDesktop::xInput(const QStringList& words) const {
    QProcess sender;
    sender.start(QStringLiteral(QM_TEST_PROGRAMS_DIR "/x-key-sender"), QStringList{m_display} + words);
    // The sender bounds its own waits; what it takes beyond them is the X server's answers,
    // which a busy machine slows: the limit is only for a server that stopped answering.
    if (!sender.waitForFinished(60000)) {
        sender.kill();
        sender.waitForFinished(5000);
        return QStringLiteral("x-key-sender did not finish");
    }
    if (sender.exitCode() == 0) return std::nullopt;
    return QStringLiteral("x-key-sender failed: ") + QString::fromUtf8(sender.readAllStandardError());
}

std::optional<QPoint> AppDesktop::waitForPill(QImage* shown) const {
    QImage last;
    std::optional<QPoint> pill;
    waitUntil(
        [&] {
            last = screenshot();
            pill = microphoneButton(last);
            return pill.has_value();
        },
        30s);
    if (shown) *shown = last;
    return pill;
}

std::optional<QString> AppDesktop::openComposer() const {
    // The pill may have moved since it was last seen; a click that only closed a composer
    // left open is followed by one that opens it.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // The pill may be settling from an ended session.
        QImage before;
        const std::optional<QPoint> pill = waitForPill(&before);
        if (!pill) {
            const QString kept = QDir::temp().filePath(QStringLiteral("no-voice-pill.png"));
            before.save(kept);
            return QStringLiteral("no voice pill on the screen; the screen is kept at ") + kept;
        }
        // The keyboard button sits beside the microphone: 19 px to its edge, 14 px apart,
        // 11 px to its centre. The composer opens above the pill.
        const QPoint button = *pill + QPoint(19 + 14 + 11, 0);
        const QRect above(button.x() - 100, button.y() - 150, 200, 70);
        if (auto failed = xInput({QStringLiteral("click:%1,%2").arg(button.x()).arg(button.y())})) return failed;
        const bool opened = waitUntil(
            [&] {
                const QImage now = screenshot();
                if (now.size() != before.size()) return false;
                int changed = 0;
                for (int y = above.top(); y <= above.bottom(); ++y)
                    for (int x = above.left(); x <= above.right(); ++x)
                        changed += now.pixel(x, y) != before.pixel(x, y);
                return changed * 2 > above.width() * above.height();
            },
            attempt == 0 ? 20s : 4s);
        if (opened) return std::nullopt;
    }
    return QStringLiteral("the keyboard button did not open the composer");
}

QStringList AppDesktop::submitKeys() {
    return {QStringLiteral("+Control_L"), QStringLiteral("Return"), QStringLiteral("-Control_L")};
}

bool AppDesktop::bringToFront(qint64 pid, const std::optional<QString>& title) const {
    X11WindowServer windows(X11WindowServer::Environment{m_display, {}, {}});
    // A window that maps before the window manager has taken it is not given the focus:
    // it is asked for until the window is the active one.
    return waitUntil(
        [&] {
            const auto active = windows.activeWindow();
            if (active && *active && (*active)->ownerPid == pid && (!title || (*active)->title == *title)) return true;
            if (const auto all = windows.windows())
                for (const DesktopWindow& window : *all)
                    if (window.ownerPid == pid && window.onScreen) (void)windows.requestActivation(window.id);
            QThread::msleep(50);
            return false;
        },
        20s);
}

}  // namespace qm::test
