// The real application's phone control, end to end, under Xvfb with a private keyring and
// a private system bus that carries a loopback-only avahi-daemon and a scripted logind:
// the listener binds a free loopback port, is announced there, and holds the computer
// awake through logind while phone control is on.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <optional>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QWebSocket>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "AppProcess.h"
#include "DesktopRun.h"
#include "Platform/Linux/QSettingsUserDefaults.h"
#include "Programs/Support/ScriptedLogind.h"
#include "Remote/PrivateAvahi.h"
#include "Support/FakeLiveServer.h"
#include "Support/PrivateKeyring.h"
#include "Support/TestSupport.h"

using namespace std::chrono_literals;

namespace qm::test {
namespace {

// Shaped like a real key so nothing treats it as absent; it is never valid anywhere.
constexpr char kRemoteRunKey[] = "AIzaRemoteRunTestKey00000000000000000000";
const QString kServiceType = QStringLiteral("_quillmere-remote._tcp");
const QString kKeepAwakeReason = QStringLiteral("Quillmere keeps this computer reachable for your phone");

// The scripted logind on the private system bus, and what it says is held.
class LogindOnPrivateBus {
public:
    ~LogindOnPrivateBus() {
        QDBusConnection::disconnectFromBus(kConnection);
        if (m_process.state() == QProcess::NotRunning) return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) m_process.kill();
        m_process.waitForFinished(5000);
    }

    bool start() {
        qDBusRegisterMetaType<ListedInhibitor>();
        qDBusRegisterMetaType<QList<ListedInhibitor>>();
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(QM_TEST_PROGRAMS_DIR "/scripted-logind"), {});
        return m_process.waitForReadyRead(10000) && m_process.readLine().trimmed() == "ready";
    }

    // The "what mode who why" of each lock held, none when logind did not answer.
    std::optional<QStringList> held() const {
        return scriptedLogindLocks(qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS"), kConnection);
    }

private:
    static inline const QString kConnection = QStringLiteral("remote-run-logind");
    QProcess m_process;
};

// The port of the application's phone listener, from its log; none before it listens.
std::optional<quint16> listeningPort(AppProcess& app) {
    static const QRegularExpression pattern(QStringLiteral("event=listening port=(\\d+) local_only=1"));
    const QRegularExpressionMatch match = pattern.match(app.log());
    if (!match.hasMatch()) return std::nullopt;
    return quint16(match.captured(1).toUInt());
}

using RemoteRunTest = DesktopRunTest;

TEST_F(RemoteRunTest, PhoneControlLeftOnIsAnnouncedOnLoopbackAndHoldsTheComputerAwakeUntilQuit) {
    if (const auto missing = missingTool()) GTEST_FAIL() << missing->toStdString();
    if (const auto missing = PrivateAvahi::missing()) GTEST_FAIL() << missing->toStdString();
    if (const auto unavailable = PrivateAvahi::unavailableReason()) GTEST_SKIP() << unavailable->toStdString();
    if (!insidePrivateKeyring()) return runInPrivateKeyring(std::chrono::minutes(2));

    PrivateAvahi avahi;
    QString avahiError;
    ASSERT_TRUE(avahi.start(&avahiError)) << avahiError.toStdString();
    LogindOnPrivateBus logind;
    ASSERT_TRUE(logind.start());
    ASSERT_EQ(logind.held(), std::optional<QStringList>(QStringList{}));

    ASSERT_NO_FATAL_FAILURE(startDesktop(QSize(1280, 800)));
    RunHome home;
    ASSERT_NO_FATAL_FAILURE(prepareHome(home, QString::fromLatin1(kRemoteRunKey)));
    // The user switched phone control on in an earlier run.
    QSettingsUserDefaults(home.filePath(QStringLiteral("config/Quillmere/Quillmere.conf")))
        .set(QStringLiteral("remoteControlEnabled"), true);

    const TlsIdentity identity = TlsIdentity::selfSigned();
    FakeLiveServer server(identity);
    AppProcess app(home.path());
    showOnDesktop(app, home.programs());
    app.useFakeLiveServer(server, identity);
    app.setEnvironmentVariable(QStringLiteral("QUILLMERE_HARNESS_REMOTE_PORT"), QStringLiteral("0"));
    app.start({QStringLiteral("--voice-harness")});
    ASSERT_TRUE(app.waitForLog(QStringLiteral("event=bootstrap"), 40s)) << app.log().toStdString();

    std::optional<quint16> port;
    ASSERT_TRUE(waitUntil([&] { return (port = listeningPort(app)).has_value(); }, 30s))
        << "phone control did not start listening\n"
        << app.log().toStdString();
    EXPECT_NE(*port, 47821) << "the harness asked for any free port";
    const QStringList keptAwake{QStringLiteral("idle block Quillmere ") + kKeepAwakeReason};
    EXPECT_TRUE(waitUntil([&] { return logind.held() == std::optional<QStringList>(keptAwake); }, 10s))
        << "logind holds no idle inhibitor for phone control";

    const QStringList found = avahi.browseUntil(kServiceType, [&](const QStringList& entries) {
        for (const QString& entry : entries)
            if (entry.section(u';', 8, 8) == QString::number(*port)) return true;
        return false;
    });
    ASSERT_FALSE(found.isEmpty()) << "avahi-browse found no " << kServiceType.toStdString() << "\n"
                                  << app.log().toStdString();
    for (const QString& entry : found) {
        EXPECT_EQ(entry.section(u';', 1, 1), QStringLiteral("lo")) << entry.toStdString();
        EXPECT_EQ(entry.section(u';', 8, 8), QString::number(*port)) << entry.toStdString();
    }

    app.signal(SIGTERM);
    EXPECT_TRUE(app.waitForExit(20s));
    EXPECT_EQ(app.exitCode(), 0) << app.log().toStdString();
    EXPECT_TRUE(waitUntil([&] { return logind.held() == std::optional<QStringList>(QStringList{}); }, 10s))
        << "the idle inhibitor outlived the application";
    // The computer's identity stays for the next run.
    EXPECT_TRUE(QFile::exists(home.filePath(QStringLiteral("data/Quillmere/RemoteControl/identity.json"))));
    EXPECT_FALSE(app.log().contains(QLatin1String(kRemoteRunKey))) << "the key reached the log";
}

// Started under the usual soft limit of 1,024 open files with nearly all of them already
// open (inherited, as a careless parent passes them on), the application still answers a
// phone's first frame at once: its own descriptors come from a raised limit.
TEST_F(RemoteRunTest, APhoneIsAnsweredAtOnceWhenTheApplicationStartsWithItsDescriptorsSpent) {
    if (const auto missing = missingTool()) GTEST_FAIL() << missing->toStdString();
    if (!insidePrivateKeyring()) return runInPrivateKeyring(std::chrono::minutes(2));

    ASSERT_NO_FATAL_FAILURE(startDesktop(QSize(1280, 800)));
    RunHome home;
    ASSERT_NO_FATAL_FAILURE(prepareHome(home, QString::fromLatin1(kRemoteRunKey)));
    QSettingsUserDefaults(home.filePath(QStringLiteral("config/Quillmere/Quillmere.conf")))
        .set(QStringLiteral("remoteControlEnabled"), true);

    const TlsIdentity identity = TlsIdentity::selfSigned();
    FakeLiveServer server(identity);
    AppProcess app(home.path());
    showOnDesktop(app, home.programs());
    app.useFakeLiveServer(server, identity);
    app.setEnvironmentVariable(QStringLiteral("QUILLMERE_HARNESS_REMOTE_PORT"), QStringLiteral("0"));
    app.setChildSetup([] {
        rlimit usual{};
        ::getrlimit(RLIMIT_NOFILE, &usual);
        usual.rlim_cur = 1024;
        ::setrlimit(RLIMIT_NOFILE, &usual);
        // Open files without close-on-exec up to 16 short of the limit; what the loader,
        // the sanitizer and the first steps of main open takes the rest.
        const int null = ::open("/dev/null", O_RDONLY);
        for (int fd = null; fd >= 0 && fd < 1024 - 16;) fd = ::dup(null);
    });
    app.start({QStringLiteral("--voice-harness")});
    ASSERT_TRUE(app.waitForLog(QStringLiteral("event=bootstrap"), 60s)) << app.log().toStdString();
    std::optional<quint16> port;
    ASSERT_TRUE(waitUntil([&] { return (port = listeningPort(app)).has_value(); }, 30s))
        << "phone control did not start listening\n"
        << app.log().toStdString();

    // Any first frame is answered; one that is no hello is refused with its reason.
    QWebSocket phone;
    std::optional<QByteArray> answer;
    QObject::connect(&phone, &QWebSocket::binaryMessageReceived, [&](const QByteArray& frame) { answer = frame; });
    QObject::connect(&phone, &QWebSocket::textMessageReceived, [&](const QString& text) { answer = text.toUtf8(); });
    QObject::connect(&phone, &QWebSocket::connected, [&] { phone.sendBinaryMessage("not a hello"); });
    QElapsedTimer answeredIn;
    answeredIn.start();
    phone.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(*port)));
    // Well inside the ten seconds after which the listener cuts a silent link.
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }, 8s)) << app.log().toStdString();
    std::printf("first frame answered in %lld ms\n", qlonglong(answeredIn.elapsed()));
    EXPECT_TRUE(answer->contains("Unexpected first message.")) << answer->toStdString();

    app.signal(SIGTERM);
    EXPECT_TRUE(app.waitForExit(20s));
    EXPECT_EQ(app.exitCode(), 0) << app.log().toStdString();
}

}  // namespace
}  // namespace qm::test
