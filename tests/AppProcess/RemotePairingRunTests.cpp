// The real application's Settings › Phone, end to end, under Xvfb with a private keyring,
// the accessibility bus, and a private system bus that carries a loopback-only
// avahi-daemon and a scripted logind: the user switches phone control on, a phone pairs
// from the code on the screen, the section shows it connected, a message sent from the
// phone reaches the fake agent on a Codex card once, Remove closes that phone's
// connection, and switching off (as a screen reader does) lets the computer sleep again
// and keeps the list.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "AppProcess.h"
#include "DesktopRun.h"
#include "Foundation/Runtime/Clock.h"
#include "Platform/Linux/AtSpiAccessibilityClient.h"
#include "Programs/Support/ScriptedLogind.h"
#include "Remote/PrivateAvahi.h"
#include "Support/FakeLiveServer.h"
#include "Support/PhoneSimulator.h"
#include "Support/PrivateKeyring.h"
#include "Support/TestSupport.h"

using namespace std::chrono_literals;

namespace qm::test {
namespace {

// Shaped like a real key so nothing treats it as absent; it is never valid anywhere.
constexpr char kPairingRunKey[] = "AIzaPairingRunTestKey000000000000000000";
const QString kPairingKeepAwake =
    QStringLiteral("idle block Quillmere Quillmere keeps this computer reachable for your phone");
const QString kPhoneSwitch = QStringLiteral("Let my phone control Quillmere");

// The "what mode who why" of each lock the scripted logind holds; none when it did not answer.
std::optional<QStringList> pairingRunLocks() {
    return scriptedLogindLocks(qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS"), QStringLiteral("pairing-run-logind"));
}

// What zbarimg reads in the image; none when it finds no code.
std::optional<QString> pairingRunCode(const QImage& image, const QString& folder) {
    const QString path = QDir(folder).filePath(QStringLiteral("screen.png"));
    if (!image.save(path, "PNG")) return std::nullopt;
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), path});
    const bool finished = zbar.waitForFinished(20000);
    QFile::remove(path);
    if (!finished || zbar.exitCode() != 0) return std::nullopt;
    const QString text = QString::fromUtf8(zbar.readAllStandardOutput()).trimmed();
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

class RemotePairingRunTest : public DesktopRunTest {
protected:
    // The application's element named `name` within 20 s, read as a screen reader reads it.
    std::optional<AccessibilityElement> element(const QString& name) {
        return accessibleElement(*m_reader, m_app->pid(), name, 20s);
    }
    // Clicks the element named `name` once it shows inside the sheet; false when it never did.
    bool click(const QString& name) {
        const std::optional<QPoint> at = revealInSheet([&] { return element(name); });
        return at && xInput({QStringLiteral("click:%1,%2").arg(at->x()).arg(at->y())});
    }
    // The link the code on the screen holds, the sheet's column turned a step at a time
    // until the code shows; `name` keeps the screenshot that showed it.
    std::optional<QString> linkOnScreen(const QString& folder, const QString& name) {
        std::optional<QString> link;
        int steps = 0;
        waitUntil(
            [&] {
                const QImage shown = screenshot();
                link = pairingRunCode(shown, folder);
                if (link) {
                    saveScreenshotIfAsked(shown, name);
                    return true;
                }
                // Down past the sections above, then back up should it have gone by.
                const bool down = (steps++ / 12) % 2 == 0;
                xInput({QStringLiteral("scroll:640,400,%1").arg(down ? 2 : -2)});
                waitUntil([] { return false; }, 200ms);
                return false;
            },
            60s);
        return link;
    }

    AccessibilityBusLauncher m_accessibility;
    std::unique_ptr<AtSpiAccessibilityClient> m_reader;
    std::unique_ptr<AppProcess> m_app;
};

TEST_F(RemotePairingRunTest, SwitchedOnInSettingsAPhonePairsFromTheCodeSendsToCodexAndRemoveAndOffDoWhatTheySay) {
    if (const auto missing = missingTool()) GTEST_FAIL() << missing->toStdString();
    if (const auto missing = PrivateAvahi::missing()) GTEST_FAIL() << missing->toStdString();
    if (const auto unavailable = PrivateAvahi::unavailableReason()) GTEST_SKIP() << unavailable->toStdString();
    if (!AccessibilityBusLauncher::isInstalled())
        GTEST_FAIL() << "needs at-spi-bus-launcher (scripts/bootstrap installs package at-spi2-core)";
    if (QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty())
        GTEST_FAIL() << "needs zbarimg (scripts/bootstrap installs package zbar-tools)";
    if (!insidePrivateKeyring()) return runInPrivateKeyring(std::chrono::minutes(4));

    PrivateAvahi avahi;
    QString avahiError;
    ASSERT_TRUE(avahi.start(&avahiError)) << avahiError.toStdString();
    QProcess logind;
    logind.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    logind.start(QStringLiteral(QM_TEST_PROGRAMS_DIR "/scripted-logind"), {});
    ASSERT_TRUE(logind.waitForReadyRead(10000) && logind.readLine().trimmed() == "ready");
    const auto stopLogind = qScopeGuard([&] {
        QDBusConnection::disconnectFromBus(QStringLiteral("pairing-run-logind"));
        logind.terminate();
        if (!logind.waitForFinished(5000)) logind.kill();
        logind.waitForFinished(5000);
    });

    ASSERT_NO_FATAL_FAILURE(startDesktop(QSize(1280, 800)));
    ASSERT_TRUE(startWindowManager()) << "needs openbox (package openbox)";
    ASSERT_TRUE(m_accessibility.start(m_display)) << "the accessibility bus did not come up";
    m_reader = std::make_unique<AtSpiAccessibilityClient>(QDBusConnection::sessionBus());
    RunHome home;
    ASSERT_NO_FATAL_FAILURE(prepareHome(home, QString::fromLatin1(kPairingRunKey)));
    const AgentRecord codex{home.filePath(QStringLiteral("codex.record"))};
    ASSERT_NO_FATAL_FAILURE(writeAgentProgram(home.programs(), QStringLiteral("codex"), codex.path));
    ASSERT_NO_FATAL_FAILURE(writeCanvas(home, {{QStringLiteral("Codex"), AgentKind::codex, {}}}));

    const TlsIdentity identity = TlsIdentity::selfSigned();
    FakeLiveServer server(identity);
    m_app = std::make_unique<AppProcess>(home.path());
    showOnDesktop(*m_app, home.programs());
    m_app->useFakeLiveServer(server, identity);
    m_app->setEnvironmentVariable(QStringLiteral("QUILLMERE_HARNESS_REMOTE_PORT"), QStringLiteral("0"));
    // The window's elements are read as a screen reader reads them.
    m_app->setEnvironmentVariable(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    m_app->start({QStringLiteral("--voice-harness")});
    ASSERT_TRUE(waitForPill().has_value()) << "no voice pill on the screen\n" << m_app->log().toStdString();
    ASSERT_TRUE(waitUntil([&] { return codex.started(); }, 40s)) << "the Codex card did not start the fake agent";
    EXPECT_EQ(pairingRunLocks(), std::optional<QStringList>(QStringList{}));

    // Settings › Phone, switched on.
    ASSERT_TRUE(xInput({QStringLiteral("+Control_L"), QStringLiteral("comma"), QStringLiteral("-Control_L")}));
    ASSERT_TRUE(click(kPhoneSwitch)) << "no phone switch in the settings\n" << m_app->log().toStdString();
    EXPECT_TRUE(
        waitUntil([&] { return pairingRunLocks() == std::optional<QStringList>(QStringList{kPairingKeepAwake}); }, 10s))
        << "logind holds no idle inhibitor";
    static const QRegularExpression listening(QStringLiteral("event=listening port=(\\d+) local_only=1"));
    std::optional<quint16> port;
    ASSERT_TRUE(waitUntil(
        [&] {
            const QRegularExpressionMatch match = listening.match(m_app->log());
            if (match.hasMatch()) port = quint16(match.captured(1).toUInt());
            return port.has_value();
        },
        20s))
        << "phone control did not start listening\n"
        << m_app->log().toStdString();
    const QStringList announced =
        avahi.browseUntil(QStringLiteral("_quillmere-remote._tcp"), [&](const QStringList& entries) {
            for (const QString& entry : entries)
                if (entry.section(u';', 8, 8) == QString::number(*port)) return true;
            return false;
        });
    EXPECT_FALSE(announced.isEmpty()) << "avahi-browse did not find the listener on port " << *port;

    // The first phone pairs from the code on the screen.
    const std::optional<QString> link = linkOnScreen(home.path(), QStringLiteral("remote-pairing-run-code"));
    ASSERT_TRUE(link.has_value()) << "no readable pairing code on the screen\n" << m_app->log().toStdString();
    PhoneSimulator first(Clock::system(), QStringLiteral("First Phone"));
    ASSERT_TRUE(first.scan(*link));
    auto connecting = first.connectDirect();
    const auto hello = QCoro::waitFor(connecting);
    ASSERT_TRUE(hello.has_value());
    EXPECT_TRUE(element(QStringLiteral("1 phone connected")).has_value()) << m_app->log().toStdString();
    EXPECT_TRUE(element(QStringLiteral("Connected now")).has_value());
    saveSettledScreenshotIfAsked([this] { return screenshot(); }, QStringLiteral("remote-pairing-run-connected"));

    // "run the tests" from the phone reaches the Codex card's agent once.
    auto snapshotting = first.request(RemoteOp::snapshot);
    const auto snapshot = QCoro::waitFor(snapshotting);
    ASSERT_TRUE(snapshot.has_value() && snapshot->ok && snapshot->snapshot);
    std::optional<QString> card;
    for (const RemoteSession& session : snapshot->snapshot->sessions)
        if (session.agent == RemoteAgentKind::codex) card = session.id;
    ASSERT_TRUE(card.has_value()) << "the snapshot has no Codex card";
    auto sending =
        first.request(RemoteOp::send, RemoteArgs{.sessionId = *card, .text = QStringLiteral("run the tests")}, 20s);
    const auto sent = QCoro::waitFor(sending);
    ASSERT_TRUE(sent.has_value());
    EXPECT_TRUE(sent->ok) << sent->error.value_or(QString()).toStdString();
    EXPECT_TRUE(waitUntil([&] { return !codex.of(QStringLiteral("submit")).isEmpty(); }, 20s));
    // A late second delivery would land within the attempts' spacing.
    waitUntil([] { return false; }, 2s);
    EXPECT_EQ(codex.of(QStringLiteral("submit")), QStringList{QStringLiteral("run the tests")});

    // A second phone pairs from the fresh code the first left behind.
    std::optional<QString> fresh;
    ASSERT_TRUE(waitUntil(
        [&] {
            return (fresh = linkOnScreen(home.path(), QStringLiteral("remote-pairing-run-fresh-code"))) &&
                   *fresh != *link;
        },
        30s));
    PhoneSimulator second(Clock::system(), QStringLiteral("Second Phone"));
    ASSERT_TRUE(second.scan(*fresh));
    auto connectingSecond = second.connectDirect();
    const auto secondHello = QCoro::waitFor(connectingSecond);
    ASSERT_TRUE(secondHello.has_value());
    EXPECT_TRUE(element(QStringLiteral("2 phones connected")).has_value());

    // Remove, on the first phone's row, closes its connection only.
    ASSERT_TRUE(click(QStringLiteral("Remove First Phone")));
    EXPECT_TRUE(waitUntil([&] { return !first.closes().empty(); }, 10s)) << "the removed phone stayed connected";
    EXPECT_TRUE(element(QStringLiteral("1 phone connected")).has_value());
    EXPECT_TRUE(second.closes().empty());
    saveScreenshotIfAsked(screenshot(), QStringLiteral("remote-pairing-run-removed"));

    // Off, through the switch's own action on the accessibility bus as a screen reader
    // flips it: the computer may sleep again, and the paired phone stays listed.
    const std::optional<AccessibilityElement> phoneSwitch = element(kPhoneSwitch);
    ASSERT_TRUE(phoneSwitch.has_value());
    ASSERT_TRUE(m_reader->press(phoneSwitch->id).has_value()) << m_app->log().toStdString();
    EXPECT_TRUE(waitUntil([&] { return pairingRunLocks() == std::optional<QStringList>(QStringList{}); }, 10s))
        << "the idle inhibitor outlived phone control";
    EXPECT_TRUE(waitUntil([&] { return !second.closes().empty(); }, 10s));
    QFile devices(home.filePath(QStringLiteral("data/Quillmere/RemoteControl/devices.json")));
    ASSERT_TRUE(devices.open(QIODevice::ReadOnly));
    const QByteArray stored = devices.readAll();
    EXPECT_TRUE(stored.contains("Second Phone"));
    EXPECT_FALSE(stored.contains("First Phone"));
    saveSettledScreenshotIfAsked([this] { return screenshot(); }, QStringLiteral("remote-pairing-run-off"));

    const QString log = m_app->log();
    EXPECT_FALSE(log.contains(*link) || log.contains(*fresh)) << "a link reached the log";
    EXPECT_FALSE(log.contains(QLatin1String(kPairingRunKey))) << "the key reached the log";
}

}  // namespace
}  // namespace qm::test
