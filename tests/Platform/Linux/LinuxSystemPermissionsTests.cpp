#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QTemporaryDir>

#include "Platform/Linux/LinuxSystemPermissions.h"
#include "Support/TestSupport.h"

namespace qm::linuxsystempermissionstests {
namespace {

class LinuxSystemPermissionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_root.isValid());
        for (const char* folder : {"run/pulse", "snd", "x11", "proc"}) ASSERT_TRUE(QDir(m_root.path()).mkpath(folder));
        m_environment.runtimeDirectory = path("run");
        m_environment.soundDevices = path("snd");
        m_environment.x11Sockets = path("x11");
        m_environment.processes = path("proc");
    }

    QString path(const QString& relative) const { return m_root.path() + u'/' + relative; }

    void listen(const QString& relative) {
        auto server = std::make_unique<QLocalServer>();
        ASSERT_TRUE(server->listen(path(relative))) << server->errorString().toStdString();
        m_servers.push_back(std::move(server));
    }

    void touch(const QString& relative, const QByteArray& content = {}) {
        QFile file(path(relative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    QTemporaryDir m_root;
    LinuxSystemPermissions::Environment m_environment;
    std::vector<std::unique_ptr<QLocalServer>> m_servers;
};

TEST_F(LinuxSystemPermissionsTest, MicrophoneFollowsSoundServersAndCaptureDevices) {
    LinuxSystemPermissions system(m_environment);
    EXPECT_EQ(system.microphoneAuthorization(), SystemAuthorization::notDetermined);

    // A socket file nobody listens on, and a playback-only device, are not a microphone.
    touch(QStringLiteral("run/pulse/native"));
    touch(QStringLiteral("snd/pcmC0D0p"));
    EXPECT_EQ(system.microphoneAuthorization(), SystemAuthorization::notDetermined);

    touch(QStringLiteral("snd/pcmC0D0c"));
    EXPECT_EQ(system.microphoneAuthorization(), SystemAuthorization::authorized);
}

TEST_F(LinuxSystemPermissionsTest, ListeningSoundServerAuthorizesTheMicrophone) {
    for (const QString& socket : {QStringLiteral("run/pulse/native"), QStringLiteral("run/pipewire-0")}) {
        m_servers.clear();
        listen(socket);
        LinuxSystemPermissions system(m_environment);
        EXPECT_EQ(system.microphoneAuthorization(), SystemAuthorization::authorized) << socket.toStdString();
        bool answer = false;
        system.requestMicrophoneAccess([&](bool granted) { answer = granted; });
        EXPECT_TRUE(answer);
    }
}

TEST_F(LinuxSystemPermissionsTest, CaptureDeviceThisUserMayNotOpenIsDenied) {
    if (::geteuid() == 0) return test::rerunAsUnprivilegedUser();
    touch(QStringLiteral("snd/pcmC1D0c"));
    ASSERT_TRUE(QFile::setPermissions(path("snd/pcmC1D0c"), QFileDevice::Permissions()));
    LinuxSystemPermissions system(m_environment);
    EXPECT_EQ(system.microphoneAuthorization(), SystemAuthorization::denied);
}

// Recognition is the application's own: there is nothing to ask for.
TEST_F(LinuxSystemPermissionsTest, OnDeviceSpeechRecognitionNeedsNoGrant) {
    LinuxSystemPermissions system(m_environment);
    EXPECT_EQ(system.speechRecognitionAuthorization(), SystemAuthorization::authorized);
    std::optional<SystemAuthorization> answer;
    system.requestSpeechRecognitionAuthorization([&](SystemAuthorization a) { answer = a; });
    EXPECT_EQ(answer, SystemAuthorization::authorized);
}

TEST_F(LinuxSystemPermissionsTest, ScreenAndControlNeedAReachableDisplay) {
    listen(QStringLiteral("x11/X7"));
    const struct {
        QString display;
        bool reachable;
    } cases[] = {
        {QString(), false},
        {QStringLiteral(":7"), true},
        {QStringLiteral(":7.0"), true},
        {QStringLiteral("unix:7"), true},
        {QStringLiteral(":8"), false},
        {QStringLiteral(":x"), false},
        {QStringLiteral("wayland-0"), false},
        // Another host is not waited on.
        {QStringLiteral("remote.example:0"), true},
    };
    for (const auto& item : cases) {
        m_environment.display = item.display;
        LinuxSystemPermissions system(m_environment);
        EXPECT_EQ(system.screenCapturePreflight(), item.reachable) << item.display.toStdString();
        EXPECT_EQ(system.requestScreenCaptureAccess(), item.reachable) << item.display.toStdString();
        EXPECT_EQ(system.isAccessibilityTrusted(true), item.reachable) << item.display.toStdString();
    }
}

// In a Wayland session the screen is the desktop portal's to show, asked at each capture:
// it can be asked once the compositor listens, whatever an X display (Xwayland) says.
TEST_F(LinuxSystemPermissionsTest, AWaylandSessionsScreenIsAskedOfItsCompositor) {
    listen(QStringLiteral("x11/X7"));
    listen(QStringLiteral("run/wayland-1"));
    const struct {
        QString display;
        QString waylandDisplay;
        QString sessionType;
        bool screen;
    } cases[] = {
        {QString(), QStringLiteral("wayland-1"), QStringLiteral("wayland"), true},
        {QString(), QStringLiteral("wayland-1"), QString(), true},
        {QString(), QStringLiteral("wayland-2"), QStringLiteral("wayland"), false},
        {QString(), path("run/wayland-1"), QStringLiteral("wayland"), true},
        // Xwayland's display shows only its own few clients.
        {QStringLiteral(":7"), QStringLiteral("wayland-2"), QStringLiteral("wayland"), false},
        {QStringLiteral(":7"), QStringLiteral("wayland-1"), QStringLiteral("wayland"), true},
        // An X11 session is asked of its display.
        {QStringLiteral(":7"), QString(), QStringLiteral("x11"), true},
        {QStringLiteral(":8"), QStringLiteral("wayland-1"), QStringLiteral("x11"), false},
    };
    for (const auto& item : cases) {
        m_environment.display = item.display;
        m_environment.waylandDisplay = item.waylandDisplay;
        m_environment.sessionType = item.sessionType;
        LinuxSystemPermissions system(m_environment);
        const std::string label = (item.display + u' ' + item.waylandDisplay + u' ' + item.sessionType).toStdString();
        EXPECT_EQ(system.screenCapturePreflight(), item.screen) << label;
        EXPECT_EQ(system.requestScreenCaptureAccess(), item.screen) << label;
    }
}

TEST_F(LinuxSystemPermissionsTest, AccessibilityTrustIsMeasuredOffTheCallersThreadAndReadBackCached) {
    struct Probe {
        std::atomic<int> measured{0};
        std::atomic<bool> enabled{false};
        std::atomic<bool> onCallerThread{false};
        std::atomic<bool> answer{true};
    };
    auto probe = std::make_shared<Probe>();
    const std::thread::id caller = std::this_thread::get_id();
    LinuxSystemPermissions system(m_environment, {[probe, caller] {
                                                      if (std::this_thread::get_id() == caller)
                                                          probe->onCallerThread = true;
                                                      probe->measured += 1;
                                                      return probe->answer.load();
                                                  },
                                                  [probe] { probe->enabled = true; }});
    // Nothing measured yet: not trusted, and the caller does not wait for the bus.
    EXPECT_FALSE(system.isAccessibilityTrusted(false));
    ASSERT_TRUE(test::waitUntil([&] { return probe->measured >= 1 && system.isAccessibilityTrusted(false); }));
    EXPECT_FALSE(probe->enabled);
    EXPECT_FALSE(probe->onCallerThread);

    // Asking for it switches the bus on first; a bus that stops answering is seen next time.
    probe->answer = false;
    system.isAccessibilityTrusted(true);
    ASSERT_TRUE(test::waitUntil([&] { return probe->enabled && !system.isAccessibilityTrusted(false); }));
}

TEST_F(LinuxSystemPermissionsTest, RunningApplicationsAreFoundByProcessName) {
    for (const char* pid : {"41", "42", "self"}) ASSERT_TRUE(QDir(path("proc")).mkpath(pid));
    touch(QStringLiteral("proc/41/comm"), "bash\n");
    touch(QStringLiteral("proc/42/comm"), "spotify\n");
    LinuxSystemPermissions system(m_environment);
    const QStringList music{QStringLiteral("com.spotify.client"), QStringLiteral("com.apple.Music")};
    EXPECT_EQ(system.runningApplications(music), QStringList{QStringLiteral("com.spotify.client")});

    touch(QStringLiteral("proc/42/comm"), "vim\n");
    EXPECT_TRUE(system.runningApplications(music).isEmpty());
}

}  // namespace
}  // namespace qm::linuxsystempermissionstests
