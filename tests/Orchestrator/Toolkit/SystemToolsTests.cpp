#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "Orchestrator/Toolkit/DesktopToolkit.h"
#include "Orchestrator/Toolkit/SystemTools.h"
#include "Orchestrator/Tools/ToolRouter.h"
#include "Support/TestSupport.h"
#include "Voice/Audio/PrivatePulseServer.h"

namespace qm::systemtoolstests {

// NetworkManager's one switch for all wireless devices.
class FakeNetworkManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.NetworkManager")
    Q_PROPERTY(bool WirelessEnabled READ wirelessEnabled WRITE setWirelessEnabled)

public:
    bool wirelessEnabled() const { return m_enabled; }
    void setWirelessEnabled(bool enabled) {
        if (!hardwareSwitchOff) m_enabled = enabled;
    }

    // The radio's own switch is off: requests are taken and change nothing.
    bool hardwareSwitchOff = false;

private:
    bool m_enabled = false;
};

// The desktop's screen saver: it takes every start request.
class FakeScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")

public:
    int activations = 0;

public Q_SLOTS:
    bool SetActive(bool active) {
        if (active) ++activations;
        return true;
    }
};

namespace {

using namespace std::chrono_literals;

// An environment variable set for one test; unset again afterwards when it was not set.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const QByteArray& value)
        : m_name(name), m_wasSet(qEnvironmentVariableIsSet(name)), m_saved(qgetenv(name)) {
        qputenv(name, value);
    }
    ~ScopedVariable() {
        if (m_wasSet)
            qputenv(m_name, m_saved);
        else
            qunsetenv(m_name);
    }

private:
    const char* m_name;
    bool m_wasSet;
    QByteArray m_saved;
};

// A message bus of the test's own; while it lives, the variable it names points at it.
class PrivateBus {
public:
    explicit PrivateBus(const char* variable) : m_variable(variable) {
        // No service folders: nothing of this machine's is started on demand.
        QFile config(m_folder.filePath("bus.conf"));
        if (!config.open(QIODevice::WriteOnly)) return;
        config.write("<busconfig><type>session</type><listen>unix:path=" + m_folder.filePath("bus").toUtf8() +
                     "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
                     "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        config.close();
        m_daemon.start("dbus-daemon",
                       {"--config-file=" + config.fileName(), "--nofork", "--nopidfile", "--print-address=1"});
        if (!m_daemon.waitForStarted(5000) ||
            !test::waitUntil([this] { return m_daemon.canReadLine(); }, std::chrono::seconds(5)))
            return;
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        m_pointed.emplace(variable, m_address.toUtf8());
    }
    ~PrivateBus() {
        QDBusConnection::disconnectFromBus(connectionName());
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(3000)) m_daemon.kill();
        m_daemon.waitForFinished(2000);
    }

    bool up() const { return !m_address.isEmpty(); }
    QString connectionName() const { return QStringLiteral("private-bus-") + QString::fromLatin1(m_variable); }
    QDBusConnection connection() const { return QDBusConnection::connectToBus(m_address, connectionName()); }

private:
    QTemporaryDir m_folder;
    QProcess m_daemon;
    const char* m_variable;
    QString m_address;
    std::optional<ScopedVariable> m_pointed;
};

class SystemToolsTest : public ::testing::Test {
protected:
    ToolRouter::Services services() {
        ToolRouter::Services s;
        s.homeDirectory = home.path();
        s.toolkit.powerSupplyFolder = supplies.path();
        s.toolkit.sleepDisplay = [this] {
            ++displaySleeps;
            return displayAccepts;
        };
        s.toolkit.endVoiceSession = [this] { ++sessionsEnded; };
        return s;
    }

    QJsonObject route(ToolName tool, const QJsonObject& args, const QString& intent = {}) {
        ToolExecutionContext context;
        context.userIntent = intent;
        return QCoro::waitFor(router.route(tool, args, context, std::make_shared<EffectCancellationToken>()));
    }

    void writeSupply(const QString& name, const QMap<QString, QByteArray>& files) {
        for (auto it = files.begin(); it != files.end(); ++it)
            test::writeDatedFile(supplies.filePath(name + u'/' + it.key()), it.value() + '\n');
    }

    QTemporaryDir home;
    QTemporaryDir supplies;
    int displaySleeps = 0;
    bool displayAccepts = true;
    int sessionsEnded = 0;
    ToolRouter router{services()};
};

TEST_F(SystemToolsTest, VolumeAndMuteAreSetOnTheDefaultSinkAndReadBack) {
    if (const auto reason = test::PrivatePulseServer::unavailableReason()) GTEST_FAIL() << reason->toStdString();
    test::PrivatePulseServer pulse;
    ASSERT_TRUE(pulse.start({"load-module module-null-sink sink_name=speakers", "set-default-sink speakers"}))
        << pulse.log().toStdString();

    struct Case {
        const char* name;
        QJsonObject args;
        QJsonObject expected;
        const char* sinkVolume;
        const char* sinkMute;
    };
    const Case cases[] = {
        {"level", {{"level", 40}}, {{"status", "succeeded"}, {"verified", true}, {"volume", 40}}, " 40%", "no"},
        {"below zero", {{"level", -5}}, {{"status", "succeeded"}, {"verified", true}, {"volume", 0}}, " 0%", "no"},
        {"above 100", {{"level", 250}}, {{"status", "succeeded"}, {"verified", true}, {"volume", 100}}, " 100%", "no"},
        {"mute", {{"mute", true}}, {{"status", "succeeded"}, {"verified", true}, {"muted", true}}, " 100%", "yes"},
        {"unmute wins over the level",
         {{"mute", false}, {"level", 40}},
         {{"status", "succeeded"}, {"verified", true}, {"muted", false}},
         " 100%",
         "no"},
        {"neither", {{"level", "loud"}}, {{"error", "Give me a volume level 0-100, or mute."}}, " 100%", "no"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(route(ToolName::setVolume, c.args), c.expected) << c.name;
        EXPECT_TRUE(pulse.pactl({"get-sink-volume", "speakers"}).value_or("").contains(c.sinkVolume)) << c.name;
        EXPECT_EQ(pulse.pactl({"get-sink-mute", "speakers"}).value_or("").trimmed(),
                  QStringLiteral("Mute: ") + c.sinkMute)
            << c.name;
    }

    ASSERT_TRUE(pulse.pactl({"set-sink-volume", "speakers", "35%"}));
    const QJsonObject status = route(ToolName::systemStatus, {});
    EXPECT_EQ(status.value("output_volume").toInteger(), 35);
    EXPECT_TRUE(status.value("sound").toString().contains("Mute: no"));
}

TEST_F(SystemToolsTest, WiFiPowerGoesThroughNetworkManagerAndIsReadBack) {
    EXPECT_EQ(route(ToolName::setWifi, {{"on", "yes"}}), (QJsonObject{{"error", "Wi-Fi on or off?"}}));
    if (QStandardPaths::findExecutable("dbus-daemon").isEmpty())
        GTEST_FAIL() << "dbus-daemon is not installed (scripts/bootstrap installs it)";
    PrivateBus system("DBUS_SYSTEM_BUS_ADDRESS");
    ASSERT_TRUE(system.up());

    // Nobody answers for NetworkManager: the request may have gone out, so nothing is claimed.
    const QJsonObject absent = route(ToolName::setWifi, {{"on", true}});
    EXPECT_EQ(absent.value("status").toString(), "uncertain");
    EXPECT_TRUE(absent.value("adapter_error").toString().contains("NetworkManager"));

    FakeNetworkManager manager;
    QDBusConnection bus = system.connection();
    ASSERT_TRUE(bus.registerService("org.freedesktop.NetworkManager"));
    ASSERT_TRUE(bus.registerObject("/org/freedesktop/NetworkManager", &manager, QDBusConnection::ExportAllProperties));
    const QJsonObject on = route(ToolName::setWifi, {{"on", true}});
    EXPECT_EQ(on.value("status").toString(), "succeeded") << QJsonDocument(on).toJson().toStdString();
    EXPECT_EQ(on.value("wifi").toString(), "on");
    EXPECT_TRUE(on.value("evidence").toString().contains("<true>"));
    EXPECT_TRUE(manager.wirelessEnabled());

    const QJsonObject off = route(ToolName::setWifi, {{"on", false}});
    EXPECT_EQ(off.value("status").toString(), "succeeded");
    EXPECT_EQ(off.value("wifi").toString(), "off");
    EXPECT_FALSE(manager.wirelessEnabled());

    manager.hardwareSwitchOff = true;
    EXPECT_EQ(route(ToolName::setWifi, {{"on", true}}),
              (QJsonObject{{"status", "uncertain"}, {"verified", false}, {"wifi", "on"}, {"evidence", "(<false>,)"}}));
}

TEST_F(SystemToolsTest, DarkModeIsTheColourSchemeSettingReadBeforeAndAfter) {
    if (QStandardPaths::findExecutable("gsettings").isEmpty())
        GTEST_FAIL() << "gsettings is not installed (scripts/bootstrap installs it)";
    const ScopedVariable backend("GSETTINGS_BACKEND", "keyfile");
    const ScopedVariable config("XDG_CONFIG_HOME", home.filePath("config").toUtf8());

    struct Case {
        const char* action;
        QJsonObject expected;
    };
    const Case cases[] = {
        {"Dark_Mode_On", {{"status", "succeeded"}, {"verified", true}, {"dark_mode", true}}},
        {"dark_mode_toggle", {{"status", "succeeded"}, {"verified", true}, {"dark_mode", false}}},
        {"dark_mode_toggle", {{"status", "succeeded"}, {"verified", true}, {"dark_mode", true}}},
        {"dark_mode_off", {{"status", "succeeded"}, {"verified", true}, {"dark_mode", false}}},
        {"restart", {{"error", "Unknown system action restart."}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(route(ToolName::systemControl, {{"action", c.action}}), c.expected) << c.action;
    ASSERT_TRUE(route(ToolName::systemControl, {{"action", "dark_mode_on"}}).value("dark_mode").toBool());
    EXPECT_TRUE(route(ToolName::systemStatus, {}).value("dark_mode").toBool());
}

TEST_F(SystemToolsTest, ReadingsOfTheToolsOutputAreStrict) {
    EXPECT_EQ(SystemTools::volumePercent("Volume: front-left: 26214 /  40% / -23.88 dB,   front-right: 26214 /  41%"),
              40);
    EXPECT_EQ(SystemTools::volumePercent("Volume: n/a"), std::nullopt);
    EXPECT_EQ(SystemTools::darkModeText("'prefer-dark'\n"), "true");
    EXPECT_EQ(SystemTools::darkModeText("'default'"), "false");
    EXPECT_EQ(SystemTools::darkModeText("'prefer-light'"), "false");
    EXPECT_EQ(SystemTools::darkModeText("No such key"), std::nullopt);
}

TEST_F(SystemToolsTest, StatusReportsTheBatteryAndMainsFromThePowerSupplies) {
    writeSupply("AC", {{"type", "Mains"}, {"online", "1"}});
    writeSupply("BAT0", {{"type", "Battery"}, {"capacity", "87"}});
    const QJsonObject status = route(ToolName::systemStatus, {});
    EXPECT_EQ(status.value("battery").toString(), "87%");
    EXPECT_TRUE(status.value("charging").toBool());
    EXPECT_EQ(status.value("frontmost_app").toString(), "unknown");
    EXPECT_TRUE(status.value("disk_free_gb").isDouble());
    EXPECT_FALSE(status.contains("status"));
    EXPECT_FALSE(status.contains("verified"));

    QDir(supplies.path()).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(supplies.path()));
    writeSupply("AC", {{"type", "Mains"}, {"online", "0"}});
    const QJsonObject desk = route(ToolName::systemStatus, {});
    EXPECT_FALSE(desk.contains("battery"));
    EXPECT_FALSE(desk.value("charging").toBool(true));
}

TEST_F(SystemToolsTest, AStopCommandEndsListeningInsteadOfDarkeningTheDisplay) {
    EXPECT_EQ(route(ToolName::systemControl, {{"action", "sleep_display"}}, "stop listening"),
              (QJsonObject{{"status", "succeeded"},
                           {"verified", true},
                           {"effect_committed", true},
                           {"message", "Stopped listening."},
                           {"voice_session_deactivated", true}}));
    EXPECT_EQ(sessionsEnded, 1);
    EXPECT_EQ(displaySleeps, 0);

    const QJsonObject slept = route(ToolName::systemControl, {{"action", "sleep_display"}}, "turn the display off");
    EXPECT_EQ(slept.value("status").toString(), "uncertain");
    EXPECT_EQ(displaySleeps, 1);
    EXPECT_EQ(sessionsEnded, 1);
    displayAccepts = false;
    EXPECT_EQ(route(ToolName::systemControl, {{"action", "sleep_display"}}),
              (QJsonObject{{"error", "The display server did not accept the display-sleep request."}}));

    SystemTools tools(router.toolkit());
    auto cancelled = std::make_shared<EffectCancellationToken>();
    cancelled->cancel();
    EXPECT_EQ(QCoro::waitFor(tools.systemControl("sleep_display", {}, cancelled)),
              DesktopToolkit::cancelledBeforeEffect());
    EXPECT_EQ(QCoro::waitFor(tools.setVolume(40, std::nullopt, cancelled)), DesktopToolkit::cancelledBeforeEffect());
    EXPECT_EQ(QCoro::waitFor(tools.setWiFi(true, cancelled)), DesktopToolkit::cancelledBeforeEffect());
    EXPECT_EQ(displaySleeps, 2);
}

TEST_F(SystemToolsTest, TheScreenSaverStartsThroughTheSessionService) {
    if (QStandardPaths::findExecutable("dbus-daemon").isEmpty())
        GTEST_FAIL() << "dbus-daemon is not installed (scripts/bootstrap installs it)";
    PrivateBus session("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_TRUE(session.up());
    EXPECT_EQ(route(ToolName::systemControl, {{"action", "start_screensaver"}}),
              (QJsonObject{{"error", "This computer did not accept the screen-saver request."}}));

    FakeScreenSaver saver;
    QDBusConnection bus = session.connection();
    ASSERT_TRUE(bus.registerService("org.freedesktop.ScreenSaver"));
    ASSERT_TRUE(bus.registerObject("/org/freedesktop/ScreenSaver", &saver, QDBusConnection::ExportAllSlots));
    const QJsonObject started = route(ToolName::systemControl, {{"action", "start_screensaver"}});
    EXPECT_EQ(started.value("status").toString(), "pending");
    EXPECT_EQ(saver.activations, 1);
}

}  // namespace

}  // namespace qm::systemtoolstests

#include "SystemToolsTests.moc"
