#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>
#include <QImage>
#include <QProcess>
#include <QQuickItem>

#include "Core/AppShell/AppState.h"
#include "Core/AppShell/SettingsStore.h"
#include "Core/Attention/ErrorCenter.h"
#include "Core/Attention/ProviderLimitCenter.h"
#include "Core/Stores/MemoryStore.h"
#include "Core/Stores/RequestMetricsStore.h"
#include "Core/Stores/UsageStore.h"
#include "Core/Stores/VoiceActionTraceStore.h"
#include "Platform/UserDefaults.h"
#include "PlatformFakes/InMemorySecretStore.h"
#include "PlatformFakes/SimulatedAudioBackend.h"
#include "Remote/Service/RemoteControlService.h"
#include "Support/PhoneSimulator.h"
#include "Support/TestSupport.h"
#include "Terminal/Tasks/TerminalTaskRegistry.h"
#include "UI/Settings/RemotePhoneDeviceListModel.h"
#include "UI/Settings/RemotePhoneSectionModel.h"
#include "UI/Support/QmlHarness.h"
#include "Voice/Live/GeminiReadinessCache.h"
#include "Voice/Session/VoiceSession.h"
#include "Voice/Speech/ScriptedSpeechRecognizer.h"

using namespace std::chrono_literals;

namespace qm {
namespace {

// What zbarimg reads from a picture of the window.
std::optional<QString> decoded(const QImage& picture, const QString& path) {
    if (!picture.save(path)) return std::nullopt;
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), path});
    if (!zbar.waitForFinished(20000) || zbar.exitCode() != 0) return std::nullopt;
    return QString::fromUtf8(zbar.readAllStandardOutput()).trimmed();
}

// The section over the real remote-control service, listening on loopback at any free
// port with no relay, its bridge over the harness's real terminals, canvas and chats and
// a voice session that never connects.
class PhoneSectionLiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        VoiceSessionServices s;
        s.clock = &ui.clock;
        s.state = ui.state.get();
        s.errors = ui.errors.get();
        s.settings = ui.settings.get();
        s.defaults = ui.userDefaults.get();
        s.memory = &memory;
        s.usage = ui.usage.get();
        s.requestMetrics = ui.requestMetrics.get();
        s.traces = &traces;
        s.providerLimits = ui.limits.get();
        s.canvas = ui.canvas.get();
        s.terminals = ui.terminals.get();
        s.terminalTasks = [this] { return ui.taskRegistry.get(); };
        s.cachedAPIKey = [] { return std::optional<QString>(); };
        s.audioBackend = std::make_shared<SimulatedAudioBackend>();
        s.recognizers = test::ScriptedSpeechRecognizer::factory(speech);
        s.authorizeSpeech = []() -> QCoro::Task<bool> { co_return false; };
        s.readinessCache = &readiness;
        voice = std::make_unique<VoiceSession>(std::move(s));
        ui.remoteBridgeServices = [this] {
            return RemoteBridgeServices{.state = *ui.state,
                                        .terminals = *ui.terminals,
                                        .chats = *ui.chats,
                                        .canvas = *ui.canvas,
                                        .workspaces = *ui.workspaces,
                                        .terminalTasks = *ui.taskRegistry,
                                        .voice = *voice,
                                        .clock = ui.clock,
                                        .supportDirectory = ui.home.filePath(QStringLiteral("support")),
                                        .homeDirectory = ui.home.path(),
                                        .appVersion = QStringLiteral("dev"),
                                        .geminiApiKey = [] { return std::optional<QString>(); },
                                        .geminiEndpoint = {}};
        };
        // As the sheet does when it opens.
        ui.phoneSection->appear();
        ASSERT_NE(
            ui.loadInline("import QtQuick\nimport Quillmere.UI\nRectangle {\n    color: Theme.settingsBackground\n"
                          "    SettingsPhoneSection { x: 24; y: 24; width: 472; model: Env.settings.phone }\n}\n",
                          QSize(520, 720)),
            nullptr);
    }

    void TearDown() override {
        phone.reset();
        ui.remoteControl->stop(std::nullopt, 0ms);
        ui.settle();
    }

    RemoteControlService& service() { return *ui.remoteControl; }
    // As the image reads it back: a URL's host is lower case.
    QString codeSource() {
        return QUrl(QStringLiteral("image://remotePairing/%1").arg(service().inviteGeneration())).toString();
    }
    QQuickItem* item(const char* name) { return ui.find(QString::fromLatin1(name)); }
    bool visible(const char* name) {
        QQuickItem* found = item(name);
        return found && found->isVisible();
    }
    QString text(const char* name) {
        QQuickItem* found = item(name);
        return found ? found->property("text").toString() : QString();
    }
    void press(const char* name) {
        QQuickItem* found = item(name);
        ASSERT_NE(found, nullptr) << name;
        ASSERT_TRUE(found->isVisible()) << name;
        ui.click(found);
    }

    // Switched on by the user and listening with a code shown.
    void switchOn() {
        press("settings.remoteControl.enabled");
        ASSERT_TRUE(ui.runUntil([&] {
            return service().status().isListening && service().invite().has_value() &&
                   item("settings.remoteControl.pairingCard") &&
                   item("settings.remoteControl.pairingCard")->property("codeShown").toBool();
        }));
    }

    // A phone that scanned the code shown now and connected to the first endpoint.
    bool pairPhone(const QString& name) {
        phone = std::make_unique<test::PhoneSimulator>(ui.clock, name);
        if (!service().invite() || !phone->scan(service().invite()->linkText())) return false;
        auto connecting = phone->connectDirect();
        const auto connected = QCoro::waitFor(connecting);
        return connected.has_value();
    }

    QmlHarness ui;
    MemoryStore memory{ui.clock, ui.clock.now(), ui.home.filePath(QStringLiteral("voice"))};
    VoiceActionTraceStore traces{ui.clock};
    GeminiReadinessCache readiness{ui.clock};
    std::shared_ptr<test::ScriptedSpeechRecognizer::Record> speech =
        std::make_shared<test::ScriptedSpeechRecognizer::Record>();
    std::unique_ptr<VoiceSession> voice;
    std::unique_ptr<test::PhoneSimulator> phone;
};

// Switching on shows the code, which a camera reads as the invite's link, the status of
// a listener without a relay and no promise of one.
TEST_F(PhoneSectionLiveTest, SwitchingOnShowsAReadableCodeAndTheLocalStatus) {
    switchOn();
    EXPECT_TRUE(service().isEnabled());
    EXPECT_TRUE(visible("settings.remoteControl.keepAwake"));
    EXPECT_TRUE(item("settings.remoteControl.keepAwake")->property("checked").toBool());
    EXPECT_FALSE(visible("settings.remoteControl.codeSpinner"));
    EXPECT_EQ(text("settings.remoteControl.status"), QStringLiteral("Ready on this network"));
    EXPECT_EQ(text("settings.remoteControl.expiryText"),
              QStringLiteral("The code works once and expires after 10 minutes."));
    EXPECT_FALSE(visible("settings.remoteControl.devices"));
    // The image's source names the generation alone.
    const QString source = item("settings.remoteControl.code")->property("source").toString();
    EXPECT_EQ(source, codeSource());
    EXPECT_FALSE(source.contains(service().invite()->linkText()));

    const QRectF card = ui.sceneRect(item("settings.remoteControl.codeGround"));
    EXPECT_EQ(card.size(), QSizeF(164, 164));
    EXPECT_EQ(decoded(ui.grab(), ui.home.filePath(QStringLiteral("window.png"))), service().invite()->linkText());
    ui.saveScreenshotIfAsked(QStringLiteral("settings-phone-on"), QRect(0, 0, 520, 460));

    // A new code is a new invite, and the image follows it.
    const quint64 before = service().inviteGeneration();
    press("settings.remoteControl.newCode");
    ASSERT_TRUE(ui.runUntil([&] { return service().inviteGeneration() != before; }));
    EXPECT_EQ(item("settings.remoteControl.code")->property("source").toString(), codeSource());
    EXPECT_EQ(decoded(ui.grab(), ui.home.filePath(QStringLiteral("window2.png"))), service().invite()->linkText());
}

// "Copied" lasts two seconds from the first copy, however often the button is pressed.
TEST_F(PhoneSectionLiveTest, CopyingPutsTheLinkOnTheClipboardAndSaysSoForTwoSeconds) {
    switchOn();
    press("settings.remoteControl.copyLink");
    EXPECT_EQ(ui.phoneClipboard.contents.text, service().invite()->linkText());
    EXPECT_EQ(text("settings.remoteControl.copyLink"), QStringLiteral("Copied"));
    ui.clock.advance(1500ms);
    ui.settle();
    press("settings.remoteControl.copyLink");
    EXPECT_EQ(text("settings.remoteControl.copyLink"), QStringLiteral("Copied"));
    ui.clock.advance(600ms);
    ui.settle();
    EXPECT_EQ(text("settings.remoteControl.copyLink"), QStringLiteral("Copy link"));
}

// A paired phone is listed under its own name, as plain text, and connected now; Remove
// unpairs it at once and closes its connection.
TEST_F(PhoneSectionLiveTest, APairedPhoneShowsConnectedNowAndRemoveUnpairsIt) {
    switchOn();
    ASSERT_TRUE(pairPhone(QStringLiteral("<b>Ana</b>'s phone")));
    ASSERT_TRUE(
        ui.runUntil([&] { return text("settings.remoteControl.status") == QStringLiteral("1 phone connected"); }));
    ASSERT_TRUE(visible("settings.remoteControl.devices"));
    EXPECT_EQ(text("settings.remoteControl.devicesHeading"), QStringLiteral("Paired phones"));
    EXPECT_EQ(text("settings.remoteControl.deviceName"), QStringLiteral("<b>Ana</b>'s phone"));
    EXPECT_EQ(item("settings.remoteControl.deviceName")->property("textFormat").toInt(), int(Qt::PlainText));
    EXPECT_EQ(text("settings.remoteControl.deviceSubtitle"), QStringLiteral("Connected now"));
    ui.saveScreenshotIfAsked(QStringLiteral("settings-phone-paired"), QRect(0, 0, 520, 560));

    press("settings.remoteControl.remove");
    ASSERT_TRUE(ui.runUntil([&] { return service().devices().isEmpty() && !phone->closes().empty(); }));
    EXPECT_FALSE(visible("settings.remoteControl.devices"));
    EXPECT_EQ(ui.phoneSection->devices()->count(), 0);
}

// Off again, the pairing part goes with the listener and the paired phones are kept;
// a phone seen before reads when it was.
TEST_F(PhoneSectionLiveTest, SwitchingOffHidesThePairingPartAndKeepsThePhones) {
    switchOn();
    ASSERT_TRUE(pairPhone(QStringLiteral("Field phone")));
    ASSERT_TRUE(ui.runUntil([&] { return service().status().connectedDeviceIds.size() == 1; }));
    phone->disconnect();
    ASSERT_TRUE(ui.runUntil([&] { return service().status().connectedDeviceIds.isEmpty(); }));
    ui.clock.advance(5min);
    press("settings.remoteControl.enabled");
    ASSERT_TRUE(ui.runUntil([&] { return !service().status().isListening; }));
    EXPECT_FALSE(service().isEnabled());
    EXPECT_FALSE(visible("settings.remoteControl.pairing"));
    ASSERT_EQ(service().devices().size(), 1);

    press("settings.remoteControl.enabled");
    ASSERT_TRUE(ui.runUntil([&] { return service().status().isListening; }));
    ASSERT_TRUE(visible("settings.remoteControl.devices"));
    EXPECT_TRUE(text("settings.remoteControl.deviceSubtitle").startsWith(QStringLiteral("Last connected ")))
        << text("settings.remoteControl.deviceSubtitle").toStdString();
}

// Without a keyring the service cannot set up: the warning says why in orange and the
// switch stays usable.
TEST_F(PhoneSectionLiveTest, ASetupFailureShowsAsTheWarningLine) {
    ui.remoteSecrets->setAvailable(false);
    press("settings.remoteControl.enabled");
    ASSERT_TRUE(ui.runUntil([&] { return service().setupError().has_value(); }));
    ASSERT_TRUE(visible("settings.remoteControl.warning"));
    EXPECT_EQ(text("settings.remoteControl.warning"), *service().setupError());
    EXPECT_TRUE(text("settings.remoteControl.warning").startsWith(QStringLiteral("Couldn't set up phone control: ")));
    EXPECT_TRUE(item("settings.remoteControl.enabled")->isEnabled());
}

}  // namespace
}  // namespace qm
